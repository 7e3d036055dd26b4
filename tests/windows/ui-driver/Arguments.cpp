/*
 * Parses a command's words for the script driver. A single cursor, next_, starts past the
 * command's name and moves forward as take, takeNumber and options consume words, so positional
 * words must be taken before options() reads the rest. Every missing or malformed word throws a
 * ScriptError that begins with the command's name. Numbers go through parseNumber, and
 * numberOption also rejects negative counts.
 */
#include "tests/windows/ui-driver/Arguments.h"

#include "tests/windows/ui-driver/ScriptText.h"

#include <cerrno>
#include <cstdlib>

namespace korvane::uidriver {

// Base 0 lets strtol read "0x10" as 16 and "010" as 8; the check on end rejects trailing text such
// as "12a", and errno catches values out of long's range.
std::optional<long> parseNumber(const std::string& text) {
    if (text.empty()) return std::nullopt;
    // Reset first, because strtol only sets errno on failure and a stale value would reject a good
    // number.
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 0);
    if (errno != 0 || end == nullptr || *end != '\0') return std::nullopt;
    return value;
}

Arguments::Arguments(const std::vector<std::string>& words) : words_(words) {}

std::string Arguments::take(const char* what) {
    if (atEnd()) throw ScriptError(words_[0] + " needs " + what);
    return words_[next_++];
}

// Unlike numberOption, a negative value such as "-1" is accepted here.
int Arguments::takeNumber(const char* what) {
    const std::string word = take(what);
    const std::optional<long> value = parseNumber(word);
    if (!value) throw ScriptError(words_[0] + ": " + what + " is a number, not \"" + word + "\"");
    return static_cast<int>(*value);
}

bool Arguments::nextIs(const char* word) const { return !atEnd() && words_[next_] == word; }

// Each keyword consumes exactly its count of values: with {"timeout", 1}, the words "timeout 500"
// store {"500"}, while a keyword with count 0 is stored with no values and is seen only through
// has().
void Arguments::options(const std::map<std::string, int>& allowed) {
    while (!atEnd()) {
        const std::string keyword = words_[next_++];
        const auto found = allowed.find(keyword);
        if (found == allowed.end()) throw ScriptError(words_[0] + " takes no \"" + keyword + "\"");
        // This check must come before operator[] on the next line, which inserts the keyword.
        if (options_.count(keyword) != 0) throw ScriptError(words_[0] + ": \"" + keyword + "\" given twice");
        std::vector<std::string>& values = options_[keyword];
        for (int i = 0; i < found->second; ++i) {
            if (atEnd()) throw ScriptError(words_[0] + ": \"" + keyword + "\" needs " + std::to_string(found->second) + " value(s)");
            values.push_back(words_[next_++]);
        }
    }
}

// Both an absent keyword and an index past its values give nullopt.
std::optional<std::string> Arguments::option(const std::string& keyword, size_t index) const {
    const auto found = options_.find(keyword);
    if (found == options_.end() || index >= found->second.size()) return std::nullopt;
    return found->second[index];
}

// The fallback is used only when the keyword is absent; a present but negative or non-numeric
// value throws.
int Arguments::numberOption(const std::string& keyword, int fallback) const {
    const std::optional<std::string> text = option(keyword);
    if (!text) return fallback;
    const std::optional<long> value = parseNumber(*text);
    if (!value || *value < 0) throw ScriptError(words_[0] + ": \"" + keyword + "\" takes a count, not \"" + *text + "\"");
    return static_cast<int>(*value);
}

}  // namespace korvane::uidriver
