#include "platform/SecretFileAccess.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace korvane {

// Any group or other bit counts, write and search too: the file is the
// owner's alone or it is not.
SecretFileAccess judgeSecretFileAccess(const std::string& path) {
    SecretFileAccess judged;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        judged.problem = std::strerror(errno);
        return judged;
    }
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    judged.access = std::string("mode ") + mode;
    if ((info.st_mode & S_IRWXG) != 0) judged.othersWhoRead.push_back("group");
    if ((info.st_mode & S_IRWXO) != 0) judged.othersWhoRead.push_back("others");
    if (judged.othersMayRead()) judged.remedy = "chmod 600 " + path;
    return judged;
}

}  // namespace korvane
