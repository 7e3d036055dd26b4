/*
 * Reads the installation's INI-style configuration, in which only the [load-server] section and a
 * fixed set of keys, each given once, are allowed. locateInstallationConfig picks the file: an
 * explicit path, then an environment variable, then the default. parseInstallationConfig first
 * collects every key = value line, then checks the required values and the optional
 * server-certificate keys in a fixed order. It stops at the first problem with text naming the
 * file, the key and often the line, and it sets ok only when every check has passed. The optional
 * keys fill serverCertificate: fingerprint pins, the system authorities, or a PEM file read from
 * beside the configuration.
 */
#include "platform/InstallationConfig.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace korvane {
namespace {

constexpr const char* kSection = "load-server";
// Required keys: parseInstallationConfig refuses a file that lacks any of them.
constexpr const char* kKeys[] = {"primary-host", "secondary-host", "port", "installation-serial", "challenge-secret"};
constexpr const char* kOptionalKeys[] = {kCertificatePinKey, kServerCaKey, kServerCaFileKey};
// A SHA-256 digest is 32 bytes, written as two hexadecimal digits each.
constexpr std::size_t kSha256HexDigits = 64;

// Trims only spaces, tabs, CR and LF, so CRLF files lose their CR; an all-blank text gives an
// empty string.
std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

bool isKnownKey(const std::string& key) {
    for (const char* known : kKeys)
        if (key == known) return true;
    for (const char* known : kOptionalKeys)
        if (key == known) return true;
    return false;
}

// A fingerprint as `openssl x509 -fingerprint -sha256` prints it (its
// "sha256 Fingerprint=" included), or without the colons, in either case;
// the result is 64 upper-case digits.
bool parseSha256Fingerprint(const std::string& written, std::string& fingerprint) {
    fingerprint.clear();
    std::string text = written;
    // Only the first '=' splits off the label. The label is lower-cased and trimmed, so "SHA256
    // Fingerprint=AB:CD..." is accepted.
    const auto equals = text.find('=');
    if (equals != std::string::npos) {
        std::string label;
        for (char c : text.substr(0, equals)) label += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (trim(label) != "sha256 fingerprint" && trim(label) != "sha2-256 fingerprint") return false;
        text = trim(text.substr(equals + 1));
    }
    // Colons are skipped anywhere and lower-case digits are raised, so "ab:cd" yields "ABCD"; a
    // space or any other character inside refuses the whole fingerprint.
    for (char c : text) {
        if (c == ':') continue;
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
        fingerprint += c;
    }
    return fingerprint.size() == kSha256HexDigits;
}

std::string keyError(const std::string& path, const std::string& key, const std::string& what) {
    return "Installation configuration " + path + ": key \"" + key + "\" in [" + kSection + "] " + what;
}

// Several fingerprints, separated by commas.
bool parseSha256Fingerprints(const std::string& text, std::vector<std::string>& fingerprints, std::string& bad) {
    fingerprints.clear();
    std::istringstream items(text);
    std::string item;
    // "a,,b" yields an empty middle item, which fails the 64-digit check, and bad is then empty. A
    // trailing comma yields no extra item.
    while (std::getline(items, item, ',')) {
        std::string fingerprint;
        if (!parseSha256Fingerprint(trim(item), fingerprint)) {
            bad = trim(item);
            return false;
        }
        fingerprints.push_back(fingerprint);
    }
    // Empty text yields no item at all, so the whole text is reported as bad.
    if (fingerprints.empty()) bad = text;
    return !fingerprints.empty();
}

// Base64 as PEM writes it, line breaks and spaces skipped; false on any other byte.
bool decodeBase64(const std::string& text, std::string& bytes) {
    bytes.clear();
    // Six bits come in for each character, and a byte goes out whenever eight are held. "TWFu"
    // yields three bytes; bits left over at the end are dropped.
    uint32_t bits = 0;
    int held = 0;
    bool padded = false;
    for (char c : text) {
        int value = -1;
        if (c >= 'A' && c <= 'Z') value = c - 'A';
        else if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
        else if (c >= '0' && c <= '9') value = c - '0' + 52;
        else if (c == '+') value = 62;
        else if (c == '/') value = 63;
        else if (c == '=') padded = true;
        else if (c == '\r' || c == '\n' || c == ' ' || c == '\t') continue;
        else return false;
        if (value < 0) continue;
        if (padded) return false;  // data after the padding
        bits = (bits << 6) | static_cast<uint32_t>(value);
        held += 6;
        if (held >= 8) {
            held -= 8;
            bytes += static_cast<char>((bits >> held) & 0xFF);
        }
    }
    // Input that decodes to nothing counts as a failure.
    return !bytes.empty();
}

// Whether `der` is one whole DER SEQUENCE, as every certificate is; the
// engines judge the rest when they read it.
bool isDerSequence(const std::string& der) {
    // Tag 0x30 is SEQUENCE. The length is either one short-form byte or 0x8N followed by N
    // big-endian bytes.
    if (der.size() < 2 || static_cast<unsigned char>(der[0]) != 0x30) return false;
    std::size_t length = static_cast<unsigned char>(der[1]);
    std::size_t header = 2;
    if (length & 0x80) {
        const std::size_t octets = length & 0x7F;
        if (octets == 0 || octets > 4 || der.size() < 2 + octets) return false;
        length = 0;
        // For example, 30 82 01 00 gives a length of 256 and a header of 4, so the buffer must be
        // exactly 260 bytes.
        for (std::size_t i = 0; i < octets; ++i) length = (length << 8) | static_cast<unsigned char>(der[2 + i]);
        header += octets;
    }
    return header + length == der.size();
}

// PEM certificate blocks in `text` whose body is a certificate's shape.
int countPemCertificates(const std::string& text) {
    static const std::string begin = "-----BEGIN CERTIFICATE-----";
    static const std::string end = "-----END CERTIFICATE-----";
    int count = 0;
    // The next search starts one past this BEGIN, so a block that fails to decode is skipped
    // rather than ending the count.
    for (auto at = text.find(begin); at != std::string::npos; at = text.find(begin, at + 1)) {
        const auto stop = text.find(end, at);
        // A BEGIN with no END after it ends the count.
        if (stop == std::string::npos) break;
        std::string der;
        if (decodeBase64(text.substr(at + begin.size(), stop - at - begin.size()), der) && isDerSequence(der)) ++count;
    }
    return count;
}

// A relative file is taken from the configuration's own folder, so that the
// two can be installed side by side whatever the working folder.
std::string besideConfiguration(const std::string& file, const std::string& configPath) {
    namespace fs = std::filesystem;
    const fs::path given(file);
    if (given.is_absolute()) return file;
    // A relative name is joined to the configuration file's folder, not to the working folder.
    return (fs::path(configPath).parent_path() / given).string();
}

// An empty file reads as true with empty text; only a failed open or a bad stream gives false.
bool readWholeFile(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    text = all.str();
    return !in.bad();
}

bool parsePort(const std::string& text, uint16_t& port) {
    // At most five digits, so the value cannot overflow before the range check; "00080" gives 80,
    // while "0" and "70000" are refused.
    if (text.empty() || text.size() > 5) return false;
    unsigned long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    if (value < 1 || value > 65535) return false;
    port = static_cast<uint16_t>(value);
    return true;
}

bool isValidSecret(const std::string& secret) {
    // Exactly kChallengeSecretLength characters, each an upper-case letter or a digit.
    if (secret.size() != kChallengeSecretLength) return false;
    for (char c : secret)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

// The serial goes into every request as it is written, so it may hold
// nothing the request's items could be confused by.
bool isValidInstallationSerial(const std::string& serial) {
    // Non-empty, at most kInstallationSerialMaxLength characters, digits and dashes only.
    if (serial.empty() || serial.size() > kInstallationSerialMaxLength) return false;
    for (char c : serial)
        if (!((c >= '0' && c <= '9') || c == '-')) return false;
    return true;
}

}  // namespace

std::string locateInstallationConfig(const std::string& explicitPath) {
    // An explicit path wins. The environment variable counts only when it is set and non-empty.
    if (!explicitPath.empty()) return explicitPath;
    const char* fromEnv = std::getenv(kInstallationConfigEnv);
    if (fromEnv != nullptr && *fromEnv != '\0') return fromEnv;
    return defaultInstallationConfigPath();
}

InstallationConfigResult parseInstallationConfig(const std::string& text, const std::string& path) {
    InstallationConfigResult result;
    result.path = path;
    std::map<std::string, std::string> values;
    std::map<std::string, int> lineOf;
    std::string section;
    std::istringstream lines(text);
    std::string line;
    int lineNumber = 0;
    while (std::getline(lines, line)) {
        ++lineNumber;
        const std::string content = trim(line);
        // '#' and ';' start a comment only as a line's first non-blank character; text after a
        // value is kept as part of the value.
        if (content.empty() || content[0] == '#' || content[0] == ';') continue;
        if (content.front() == '[') {
            if (content.back() != ']') {
                result.error = "Installation configuration " + path + ": line " + std::to_string(lineNumber) +
                               " is not a valid section header";
                return result;
            }
            // Spaces inside the brackets are trimmed. A section may be opened again, and later
            // keys then go on collecting into the same values.
            section = trim(content.substr(1, content.size() - 2));
            continue;
        }
        // The split is at the first '=' only, so a value may itself hold '=', as a "sha256
        // Fingerprint=..." pin does.
        const auto equals = content.find('=');
        if (equals == std::string::npos) {
            result.error = "Installation configuration " + path + ": line " + std::to_string(lineNumber) +
                           " is not of the form key = value";
            return result;
        }
        const std::string key = trim(content.substr(0, equals));
        // Any key outside [load-server] is refused, a known one included; before the first header
        // the section is empty.
        if (section != kSection || !isKnownKey(key)) {
            result.error = "Installation configuration " + path + ": unknown key \"" + key + "\" " +
                           (section.empty() ? "outside any section" : "in [" + section + "]") + " (line " +
                           std::to_string(lineNumber) + ")";
            return result;
        }
        if (values.count(key) != 0) {
            result.error = keyError(path, key, "is given more than once");
            return result;
        }
        // A value may be empty here; emptiness is judged key by key below.
        values[key] = trim(content.substr(equals + 1));
        lineOf[key] = lineNumber;
    }

    // Keys are checked in kKeys order, and only the first missing one is reported.
    for (const char* key : kKeys) {
        if (values.count(key) == 0) {
            result.error = keyError(path, key, "is missing");
            return result;
        }
    }
    InstallationConfig& config = result.config;
    config.primaryHost = values["primary-host"];
    config.secondaryHost = values["secondary-host"];
    config.installationSerial = values["installation-serial"];
    config.challengeSecret = values["challenge-secret"];
    // An empty port or challenge secret is caught by parsePort or isValidSecret instead.
    for (const char* key : {"primary-host", "secondary-host", "installation-serial"}) {
        if (values[key].empty()) {
            result.error = keyError(path, key, "is empty");
            return result;
        }
    }
    if (!parsePort(values["port"], config.port)) {
        result.error = keyError(path, "port", "must be a number from 1 to 65535 (found \"" + values["port"] + "\")");
        return result;
    }
    if (!isValidInstallationSerial(config.installationSerial)) {
        result.error = keyError(path, "installation-serial",
                                "must be digits and dashes, at most " + std::to_string(kInstallationSerialMaxLength) +
                                    " characters");
        return result;
    }
    if (!isValidSecret(config.challengeSecret)) {
        // The secret itself is never echoed: the message may end up on a screen.
        result.error = keyError(path, "challenge-secret",
                                "must be exactly 33 upper-case letters and digits (found " +
                                    std::to_string(config.challengeSecret.size()) + " characters)");
        return result;
    }
    ServerCertificatePolicy& check = config.serverCertificate;
    const auto atLine = [&](const char* key) { return " (line " + std::to_string(lineOf[key]) + ")"; };
    if (values.count(kCertificatePinKey) != 0) {
        std::string bad;
        // check.pins is cleared and refilled; bad names the first item that failed.
        if (!parseSha256Fingerprints(values[kCertificatePinKey], check.pins, bad)) {
            result.error = keyError(path, kCertificatePinKey,
                                    "must be SHA-256 fingerprints of 64 hexadecimal digits (colons allowed), "
                                    "separated by commas; found \"" +
                                        bad + "\"" + atLine(kCertificatePinKey));
            return result;
        }
    }
    // The two authority keys exclude each other; the error is reported against the file key.
    if (values.count(kServerCaKey) != 0 && values.count(kServerCaFileKey) != 0) {
        result.error = keyError(path, kServerCaFileKey,
                                std::string("cannot be set together with \"") + kServerCaKey + "\"" +
                                    atLine(kServerCaFileKey) + "; keep one of them");
        return result;
    }
    if (values.count(kServerCaKey) != 0) {
        // "system" is the only value accepted for this key.
        if (values[kServerCaKey] != "system") {
            result.error = keyError(path, kServerCaKey,
                                    "must be \"system\" (or use \"" + std::string(kServerCaFileKey) +
                                        "\" for a file); found \"" + values[kServerCaKey] + "\"" + atLine(kServerCaKey));
            return result;
        }
        check.authorities = ServerAuthorities::system;
    }
    if (values.count(kServerCaFileKey) != 0) {
        const std::string& given = values[kServerCaFileKey];
        check.authorities = ServerAuthorities::siteFile;
        // An empty name is kept empty, so the message quotes "" rather than the configuration's
        // folder.
        check.authoritiesFile = given.empty() ? given : besideConfiguration(given, path);
        if (given.empty() || !readWholeFile(check.authoritiesFile, check.authoritiesPem)) {
            result.error = keyError(path, kServerCaFileKey,
                                    "names a file that cannot be read: \"" + check.authoritiesFile + "\"" +
                                        atLine(kServerCaFileKey));
            return result;
        }
        // At least one block must decode to a DER SEQUENCE; blocks that do not are ignored.
        if (countPemCertificates(check.authoritiesPem) == 0) {
            result.error = keyError(path, kServerCaFileKey,
                                    "names a file that holds no readable PEM certificate: \"" + check.authoritiesFile + "\"" +
                                        atLine(kServerCaFileKey));
            return result;
        }
    }
    // Every earlier return leaves ok untouched, with error set.
    result.ok = true;
    return result;
}

}  // namespace korvane
