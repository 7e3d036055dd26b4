/*
 * Finds and loads the installation configuration on Windows. The default path falls back to
 * C:\ProgramData when the ProgramData variable is unset or empty. Loading rejects a missing path
 * or a folder, reads the whole file as bytes and hands the text to parseInstallationConfig. It
 * then adds a warning when the file's access list lets accounts other than the owner, the
 * process's own account and the system's built-in ones read it.
 */
#include "platform/InstallationConfig.h"

#include "platform/SecretFileAccess.h"
#include "platform/SystemErrorText.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <windows.h>

namespace korvane {

std::string defaultInstallationConfigPath() {
    const char* programData = std::getenv("ProgramData");
    const std::string folder = programData != nullptr && *programData != '\0' ? programData : "C:\\ProgramData";
    return folder + "\\KorvaneFieldLoader\\loader.conf";
}

std::string defaultInstallationConfigPathForHelp() { return "%ProgramData%\\KorvaneFieldLoader\\loader.conf"; }

std::string installationConfigEnvForHelp() { return std::string("%") + kInstallationConfigEnv + "%"; }

InstallationConfigResult loadInstallationConfig(const std::string& path) {
    InstallationConfigResult failed;
    failed.path = path;
    WIN32_FILE_ATTRIBUTE_DATA info{};
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &info)) {
        failed.error =
            "Installation configuration " + path + " cannot be read: " + systemErrorText(static_cast<int>(GetLastError()));
        return failed;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        failed.error = "Installation configuration " + path + " is not a regular file";
        return failed;
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // A failed read is an error only when the file has a size: either 32-bit half being nonzero
    // counts, so a file of exactly 4 GiB is not taken for empty.
    if (!in || !(text << in.rdbuf())) {
        // An empty file also lands here; it has no keys either way.
        if (info.nFileSizeLow != 0 || info.nFileSizeHigh != 0) {
            failed.error = "Installation configuration " + path + " cannot be read";
            return failed;
        }
    }
    InstallationConfigResult result = parseInstallationConfig(text.str(), path);
    // The file's own access list says who may read it; the folder's rules
    // reach it only through what it inherited.
    const SecretFileAccess access = judgeSecretFileAccess(path);
    if (access.othersMayRead()) {
        std::string readers;
        // Joins the reader names with ", " between them, so two names A and B become "A, B".
        for (const std::string& name : access.othersWhoRead) readers += (readers.empty() ? "" : ", ") + name;
        result.warnings.push_back("Installation configuration " + path + " may be read by other users (" + readers +
                                  "); it holds the challenge secret (" + access.remedy + ")");
    }
    return result;
}

}  // namespace korvane
