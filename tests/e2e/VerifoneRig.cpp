/*
 * Builds a Verifone pad setup and the helpers that let a load-rig test see what the program found
 * first on PATH did. StandInRecord owns a temporary folder. attach points a LoadRig's PATH at
 * KORVANE_DDL_DIR and points KORVANE_DDL_RECORD at the folder's "runs" directory. runs() reads
 * back one StandInRun per subfolder there, and clear() wipes it. The free helpers read per-run
 * violation files, parse a bundle by hand into sorted "name size 600 sha256" lines, and list a
 * folder's entries.
 */
#include "tests/e2e/VerifoneRig.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace korvane::test {
namespace {

namespace fs = std::filesystem;

// A missing or unreadable file gives an empty vector, since the first getline already fails; lines
// come back without their newlines.
std::vector<std::string> linesOf(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Lowercase hex, high nibble first: a digest byte 0xA7 becomes "a7", so a SHA-256 digest gives 64
// characters.
std::string sha256Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

}  // namespace

PadSetup verifonePad(const std::string& model, std::vector<std::string> faults) {
    PadSetup pad;
    pad.model = model;
    pad.appVersion = "31504";
    pad.faults = std::move(faults);
    return pad;
}

StandInRecord::StandInRecord() = default;

// Unset PATH falls back to "/usr/bin:/bin", so the directory KORVANE_DDL_DIR is still searched
// first. The method is const because it changes only `rig`.
void StandInRecord::attach(LoadRig& rig, const TempDir& work) const {
    const char* path = std::getenv("PATH");
    rig.loadDirectory = work.path();
    rig.loadEnv["PATH"] = std::string(KORVANE_DDL_DIR) + ":" + (path != nullptr ? path : "/usr/bin:/bin");
    rig.loadEnv["KORVANE_DDL_RECORD"] = folder_.file("runs");
}

// After this, runs() returns empty until a new run records into "runs" again.
void StandInRecord::clear() const { fs::remove_all(folder_.file("runs")); }

std::vector<StandInRun> StandInRecord::runs() const {
    std::vector<StandInRun> runs;
    const std::string root = folder_.file("runs");
    // No run has recorded yet, so there is nothing to read.
    if (!fs::exists(root)) return runs;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root)) names.push_back(entry.path().string());
    // Sorting makes the order of runs follow their folder names rather than the unspecified order
    // of directory_iterator.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
        runs.push_back({linesOf(name + "/arguments"), linesOf(name + "/files"), fs::exists(name + "/ended")});
    return runs;
}

std::vector<std::string> standInViolations(const std::string& root) {
    std::vector<std::string> all;
    // Each subfolder's lines carry its own name as the prefix; a subfolder without a violations
    // file adds nothing.
    if (!fs::exists(root)) return all;
    for (const auto& entry : fs::directory_iterator(root))
        for (const std::string& line : linesOf(entry.path().string() + "/violations"))
            all.push_back(entry.path().filename().string() + ": " + line);
    std::sort(all.begin(), all.end());
    return all;
}

std::vector<std::string> bundleFileLines(const std::string& bundle) {
    std::map<std::string, std::string> files;
    size_t at = 0;
    // Each entry is 8 decimal digits of length, then that many bytes. For example, "00000045"
    // followed by "a.txt" padded to 40 bytes and then "hello" gives the name "a.txt", the data
    // "hello", and a next entry at at + 53. Fewer than 8 remaining bytes end the loop.
    while (at + 8 <= bundle.size()) {
        const size_t length = std::stoul(bundle.substr(at, 8));
        const std::string entry = bundle.substr(at + 8, length);
        std::string name = entry.substr(0, 40);
        // An all-space name becomes empty: find_last_not_of gives npos, and npos + 1 wraps to 0.
        name.erase(name.find_last_not_of(' ') + 1);
        // A later entry with the same name replaces the earlier one; an entry of 40 bytes or fewer
        // has empty data.
        files[name] = entry.size() > 40 ? entry.substr(40) : std::string();
        at += 8 + length;
    }
    std::vector<std::string> lines;
    // The map yields names in sorted order; the mode is written as 600 for every entry.
    for (const auto& [name, data] : files)
        lines.push_back(name + " " + std::to_string(data.size()) + " 600 " + sha256Hex(data));
    return lines;
}

// directory_iterator throws std::filesystem::filesystem_error when `folder` does not exist.
std::vector<std::string> entriesOf(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace korvane::test
