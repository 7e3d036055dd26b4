/*
 * Decides whether a package entry name is reserved by comparing it, ignoring case, with the
 * program's two own file names and with the Windows device names.
 */
#include "platform/WorkingFiles.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace korvane {
namespace {

std::string upperCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

bool isDeviceName(const std::string& name) {
    // Windows takes the part before the first dot, trailing blanks dropped, as the device.
    std::string base = upperCase(name.substr(0, name.find('.')));
    // A name made only of blanks becomes empty, because npos plus one is zero.
    base.erase(base.find_last_not_of(' ') + 1);
    static const std::array<const char*, 4> fixed = {"CON", "PRN", "AUX", "NUL"};
    if (std::find(fixed.begin(), fixed.end(), base) != fixed.end()) return true;
    return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) && base[3] >= '1' &&
           base[3] <= '9';
}

}  // namespace

std::string reservedEntryNameReason(const std::string& name) {
    const std::string upper = upperCase(name);
    // Only a whole-name match counts, so "kvp400silentd41.pkg" is reserved but
    // "old.kvp400silentd41.pkg" is not.
    for (const char* own : {kSettingsFileName, kP400PackageFile})
        if (upper == upperCase(own)) return "The name is that of the program's own file " + std::string(own) + ".";
    if (isDeviceName(name)) return "The name is that of a Windows device.";
    return "";
}

}  // namespace korvane
