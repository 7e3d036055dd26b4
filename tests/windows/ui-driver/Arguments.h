#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace korvane::uidriver {

// The words after a command's name: positional ones first, in order, then
// options, each a keyword and a fixed number of values, in any order.
// Every misuse is a ScriptError.
class Arguments {
public:
    explicit Arguments(const std::vector<std::string>& words);

    std::string take(const char* what);
    int takeNumber(const char* what);
    bool nextIs(const char* word) const;
    bool atEnd() const { return next_ >= words_.size(); }

    // Reads the rest as options; `allowed` maps each keyword to its value count.
    void options(const std::map<std::string, int>& allowed);
    bool has(const std::string& keyword) const { return options_.count(keyword) != 0; }
    std::optional<std::string> option(const std::string& keyword, size_t index = 0) const;
    int numberOption(const std::string& keyword, int fallback) const;

private:
    std::vector<std::string> words_;
    size_t next_ = 1;  // words_[0] is the command's name
    std::map<std::string, std::vector<std::string>> options_;
};

// "1016", "0x10", "-1".
std::optional<long> parseNumber(const std::string& text);

}  // namespace korvane::uidriver
