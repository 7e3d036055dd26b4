/*
 * Replaces a file by writing the bytes to a new temporary file in the same directory. It then sets
 * the final mode, flushes the file to disk and renames it over the target, so the path shows
 * either the old contents or the complete new ones.
 */
#include "platform/FileReplace.h"

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane {
namespace {

std::string directoryOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    // A bare name lies in the current directory, and "/x" lies in the root.
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool replaceFile(const std::string& path, const std::string& bytes, FileReaders readers) {
    const mode_t mode = readers == FileReaders::ownerOnly ? 0600 : 0644;
    std::string temporary = directoryOf(path) + "/.korvane-replace.XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) return false;
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        // An error or a zero-byte write ends the loop, and the short count then fails the check
        // below.
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    // The mode is set on the open descriptor, so the file already has it when it appears under
    // `path`.
    const bool complete = written == bytes.size() && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    // On any failure the temporary file is removed and the target is left unchanged.
    if (!complete || !closed || std::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace korvane
