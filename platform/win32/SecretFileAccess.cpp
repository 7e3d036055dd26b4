#include "platform/win32/SecretFileAccessWin32.h"

#include "platform/SystemErrorText.h"

#include <aclapi.h>
#include <algorithm>
#include <sddl.h>

namespace korvane {
namespace {

// GENERIC_ALL and MAXIMUM_ALLOWED stand for reading too.
constexpr ACCESS_MASK kReadRights = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL | MAXIMUM_ALLOWED;

std::string sidText(PSID sid) {
    LPSTR text = nullptr;
    if (!ConvertSidToStringSidA(sid, &text)) return {};
    std::string copy = text;
    LocalFree(text);
    return copy;
}

// DOMAIN\name as icacls takes it; the SID itself for an account the system
// cannot name, as one of a deleted user.
std::string accountName(PSID sid) {
    char name[256];
    char domain[256];
    DWORD nameSize = sizeof name;
    DWORD domainSize = sizeof domain;
    SID_NAME_USE use;
    if (LookupAccountSidA(nullptr, sid, name, &nameSize, domain, &domainSize, &use))
        return domain[0] != '\0' ? std::string(domain) + "\\" + name : std::string(name);
    return sidText(sid);
}

struct Account {
    std::string sid;  // S-1-...; empty when unknown
    std::string name;
};

// The account this process runs as: the one the loader reads the file for.
Account currentUser() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    alignas(TOKEN_USER) unsigned char buffer[256];
    DWORD size = 0;
    const bool read = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) != FALSE;
    CloseHandle(token);
    if (!read) return {};
    const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid;
    return {sidText(sid), accountName(sid)};
}

// SYSTEM, the Administrators and "OWNER RIGHTS" may read whatever they like
// anyway; the owner and the loader's own account are who the file is for.
bool trusted(const std::string& sid, const std::string& owner, const std::string& self) {
    if (sid.empty()) return false;
    return sid == owner || sid == self || sid == "S-1-5-18" || sid == "S-1-5-32-544" || sid == "S-1-3-4";
}

}  // namespace

SecretFileAccess judgeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, const std::string& path) {
    SecretFileAccess judged;
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    BOOL present = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) ||
        !GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted)) {
        judged.problem = systemErrorText(static_cast<int>(GetLastError()));
        return judged;
    }
    const std::string ownerSid = owner != nullptr ? sidText(owner) : std::string();
    const Account self = currentUser();
    std::vector<std::string> explicitOthers;
    if (!present || dacl == nullptr) {
        // No access list at all: nothing is refused to anyone.
        judged.othersWhoRead.push_back("Everyone");
    } else {
        std::vector<std::string> denied;
        for (DWORD i = 0; i < dacl->AceCount; ++i) {
            void* entry = nullptr;
            if (!GetAce(dacl, i, &entry)) continue;
            const auto* header = static_cast<const ACE_HEADER*>(entry);
            // An inherit-only entry is for the folder's new files, not for this one.
            if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
            if (header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_DENIED_ACE_TYPE) continue;
            // Allowed and denied entries share one layout.
            auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(entry);
            if ((ace->Mask & kReadRights) == 0) continue;
            const PSID sid = &ace->SidStart;
            const std::string text = sidText(sid);
            // Entries are read in order, as the system does: a refusal first stands.
            if (header->AceType == ACCESS_DENIED_ACE_TYPE) {
                denied.push_back(text);
                continue;
            }
            if (trusted(text, ownerSid, self.sid)) continue;
            if (std::find(denied.begin(), denied.end(), text) != denied.end()) continue;
            if (std::find(denied.begin(), denied.end(), "S-1-1-0") != denied.end()) continue;
            const std::string name = accountName(sid);
            if (std::find(judged.othersWhoRead.begin(), judged.othersWhoRead.end(), name) == judged.othersWhoRead.end())
                judged.othersWhoRead.push_back(name);
            if ((header->AceFlags & INHERITED_ACE) == 0) explicitOthers.push_back(name);
        }
    }
    judged.access = "owner " + (owner != nullptr ? accountName(owner) : std::string("unknown"));
    if (!judged.othersMayRead()) return judged;
    std::string readers;
    for (const std::string& name : judged.othersWhoRead) readers += (readers.empty() ? "" : ", ") + name;
    judged.access += ", readable by " + readers;
    // The inherited entries go with the inheritance; the file's own grants are
    // named. The account the loader runs as keeps reading and writing it.
    judged.remedy = "icacls \"" + path + "\" /inheritance:r /grant:r \"" +
                    (self.name.empty() ? std::string("%USERNAME%") : self.name) +
                    ":(R,W)\"";
    // icacls takes an account it cannot name by its SID with a "*" in front.
    for (const std::string& name : explicitOthers)
        judged.remedy += " /remove:g \"" + std::string(name.rfind("S-1-", 0) == 0 ? "*" : "") + name + "\"";
    return judged;
}

SecretFileAccess judgeSecretFileAccess(const std::string& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD error = GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT,
                                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                                              nullptr, nullptr, nullptr, &descriptor);
    if (error != ERROR_SUCCESS) {
        SecretFileAccess judged;
        judged.problem = systemErrorText(static_cast<int>(error));
        return judged;
    }
    SecretFileAccess judged = judgeSecurityDescriptor(descriptor, path);
    LocalFree(descriptor);
    return judged;
}

}  // namespace korvane
