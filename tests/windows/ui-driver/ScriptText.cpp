/*
 * Turns scenario text into commands. splitWords breaks one line into blank-separated words and
 * unquotes double-quoted texts and their escapes. readScript applies splitWords to each line of a
 * stream and keeps the line's number, its text and its words. A malformed quote raises
 * ScriptError, which readScript raises again with the line's origin in front.
 */
#include "tests/windows/ui-driver/ScriptText.h"

namespace korvane::uidriver {

std::vector<std::string> splitWords(const std::string& line) {
    std::vector<std::string> words;
    size_t i = 0;
    const auto blank = [&](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (true) {
        while (i < line.size() && blank(line[i])) ++i;
        if (i == line.size()) break;
        // A # starts a comment only in place of the first word; after that, as in `type #1`, it is
        // an ordinary character of a word.
        if (words.empty() && line[i] == '#') break;
        std::string word;
        if (line[i] != '"') {
            while (i < line.size() && !blank(line[i])) word += line[i++];
            words.push_back(word);
            continue;
        }
        ++i;
        bool closed = false;
        while (i < line.size()) {
            const char c = line[i++];
            if (c == '"') {
                closed = true;
                break;
            }
            if (c != '\\') {
                word += c;
                continue;
            }
            // A backslash at the very end leaves closed false, so it is reported as an unclosed
            // quote.
            if (i == line.size()) break;
            switch (const char escaped = line[i++]) {
            case 'n': word += '\n'; break;
            case 'r': word += '\r'; break;
            case 't': word += '\t'; break;
            case '"':
            case '\\': word += escaped; break;
            default: throw ScriptError(std::string("unknown escape \\") + escaped);
            }
        }
        if (!closed) throw ScriptError("a quoted text is not closed");
        // "a"b would read as one word in a shell but as two here: refuse it.
        if (i < line.size() && !blank(line[i])) throw ScriptError("a quoted text runs into the next word");
        words.push_back(word);
    }
    return words;
}

std::vector<ScriptLine> readScript(std::istream& in) {
    std::vector<ScriptLine> lines;
    std::string text;
    for (int number = 1; std::getline(in, text); ++number) {
        // getline removes only the LF, so the CR of a CRLF line is dropped here.
        if (!text.empty() && text.back() == '\r') text.pop_back();
        const std::string origin = "line " + std::to_string(number);
        std::vector<std::string> words;
        try {
            words = splitWords(text);
        } catch (const ScriptError& error) {
            throw ScriptError(origin + ": " + error.what());
        }
        // Blank and comment lines are dropped, but number still counts them, so origins keep the
        // file's own line numbers.
        if (!words.empty()) lines.push_back({origin, text, words});
    }
    return lines;
}

}  // namespace korvane::uidriver
