#pragma once

#include <string>
#include <vector>

namespace korvane {

// Who besides its owner may read a file that holds a secret: on POSIX
// systems its mode's group and other bits, on Windows the entries of its
// access list for anyone but the owner, the account that asks, SYSTEM and
// the Administrators.
struct SecretFileAccess {
    std::string problem;                     // the access could not be read; the rest is unset
    std::string access;                      // "mode 0640"; on Windows "owner HOST\tech, readable by Everyone"
    std::vector<std::string> othersWhoRead;  // empty: its owner's only ("group", "others"; "Everyone", ...)
    std::string remedy;                      // the command that leaves it its owner's only; empty when it is

    bool othersMayRead() const { return !othersWhoRead.empty(); }
};

SecretFileAccess judgeSecretFileAccess(const std::string& path);

}  // namespace korvane
