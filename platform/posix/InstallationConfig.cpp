/*
 * Loads the installation configuration on POSIX systems. It checks that the path names a regular
 * file, reads the file whole and passes the text to parseInstallationConfig. It then adds a
 * warning when anyone besides the owner may read the file. Each failure result keeps the path so
 * the caller can name the file.
 */
#include "platform/InstallationConfig.h"

#include "platform/SecretFileAccess.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace korvane {

std::string defaultInstallationConfigPath() { return "/etc/korvane-field-loader/loader.conf"; }

std::string defaultInstallationConfigPathForHelp() { return defaultInstallationConfigPath(); }

std::string installationConfigEnvForHelp() { return std::string("$") + kInstallationConfigEnv; }

InstallationConfigResult loadInstallationConfig(const std::string& path) {
    InstallationConfigResult failed;
    failed.path = path;
    struct stat info {};
    // A missing file, or a directory the loader may not search, fails here with the system's
    // reason.
    if (::stat(path.c_str(), &info) != 0) {
        failed.error = "Installation configuration " + path + " cannot be read: " + std::strerror(errno);
        return failed;
    }
    // Directories, devices and pipes are refused before they are opened.
    if (!S_ISREG(info.st_mode)) {
        failed.error = "Installation configuration " + path + " is not a regular file";
        return failed;
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    if (!in || !(text << in.rdbuf())) {
        // An empty file also lands here; it has no keys either way.
        if (info.st_size != 0) {
            // errno may be zero after a stream failure, so EACCES supplies the reason in that
            // case.
            failed.error = "Installation configuration " + path + " cannot be read: " + std::strerror(errno ? errno : EACCES);
            return failed;
        }
    }
    InstallationConfigResult result = parseInstallationConfig(text.str(), path);
    // The access check runs even when parsing failed, so an error result can carry the warning as
    // well. When the access cannot be read, othersWhoRead is empty and no warning is added.
    const SecretFileAccess access = judgeSecretFileAccess(path);
    if (access.othersMayRead()) {
        result.warnings.push_back("Installation configuration " + path +
                                  " may be read by other users; it holds the challenge secret (" + access.remedy + ")");
    }
    return result;
}

}  // namespace korvane
