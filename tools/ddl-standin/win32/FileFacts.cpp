/*
 * Provides the Windows side of FileFacts.h: the mode column from the file's attributes, and
 * SHA-256 through the bcrypt provider.
 */
#include "tools/ddl-standin/FileFacts.h"

#include <windows.h>

#include <bcrypt.h>

namespace korvane::ddlstandin {

std::string modeColumn(const std::filesystem::directory_entry& entry) {
    const DWORD attributes = GetFileAttributesW(entry.path().c_str());
    // Unreadable attributes give "?", the mark for a column the system would not give.
    if (attributes == INVALID_FILE_ATTRIBUTES) return "?";
    std::string text = "---";
    if (attributes & FILE_ATTRIBUTE_READONLY) text[0] = 'r';
    if (attributes & FILE_ATTRIBUTE_HIDDEN) text[1] = 'h';
    if (attributes & FILE_ATTRIBUTE_SYSTEM) text[2] = 's';
    return text;
}

std::optional<Sha256Digest> sha256(std::string_view data) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
        return std::nullopt;
    BCRYPT_HASH_HANDLE hash = nullptr;
    Sha256Digest digest;
    // Each step runs only if the one before it succeeded. Both handles are released whatever step
    // failed.
    bool hashed = BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0));
    // BCryptHashData takes a ULONG length.
    for (size_t done = 0; hashed && done < data.size();) {
        // Data longer than 2^30 bytes is fed in chunks of at most 0x40000000 bytes. Example: 3 GiB
        // goes in as three chunks, while empty data skips the loop and hashes nothing.
        const ULONG chunk = data.size() - done > 0x40000000u ? 0x40000000u : static_cast<ULONG>(data.size() - done);
        // BCryptHashData takes a non-const PUCHAR, hence the cast.
        auto* bytes = reinterpret_cast<PUCHAR>(const_cast<char*>(data.data() + done));
        hashed = BCRYPT_SUCCESS(BCryptHashData(hash, bytes, chunk, 0));
        done += chunk;
    }
    hashed = hashed && BCRYPT_SUCCESS(BCryptFinishHash(hash, digest.data(), digest.size(), 0));
    // hash stays null when creating it failed, so only a created hash is destroyed.
    if (hash != nullptr) BCryptDestroyHash(hash);
    BCryptCloseAlgorithmProvider(algorithm, 0);
    if (!hashed) return std::nullopt;
    return digest;
}

}  // namespace korvane::ddlstandin
