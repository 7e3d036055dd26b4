/*
 * Provides the Linux side of FileFacts.h: the mode column from the entry's own permission bits,
 * and SHA-256 through OpenSSL's one-shot EVP_Digest.
 */
#include "tools/ddl-standin/FileFacts.h"

#include <openssl/evp.h>

#include <cstdio>

namespace korvane::ddlstandin {

std::string modeColumn(const std::filesystem::directory_entry& entry) {
    std::error_code error;
    const auto permissions = static_cast<unsigned>(entry.symlink_status(error).permissions());
    char text[8];
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits. Example: read and
    // write for the owner only prints "600".
    std::snprintf(text, sizeof text, "%o", permissions & 07777u);
    return text;
}

std::optional<Sha256Digest> sha256(std::string_view data) {
    Sha256Digest digest;
    unsigned int length = 0;
    // Anything other than success with a 32-byte result gives nothing.
    if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length != digest.size())
        return std::nullopt;
    return digest;
}

}  // namespace korvane::ddlstandin
