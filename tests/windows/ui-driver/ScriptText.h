#pragma once

#include <istream>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvane::uidriver {

// A scenario that cannot be run as written: a typo, a missing argument. It
// is found before the first step runs.
class ScriptError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One command of a scenario: its words, with quoted texts already unquoted,
// and where it came from, to be named when it fails.
struct ScriptLine {
    std::string origin;  // "line 12" or "argument 3"
    std::string source;  // the line as written
    std::vector<std::string> words;
};

// Words are separated by blanks; "..." keeps blanks and takes \" \\ \n \r \t.
// An empty line, or one whose first word starts with #, gives no words.
std::vector<std::string> splitWords(const std::string& line);

// Every command of a scenario file, one per line.
std::vector<ScriptLine> readScript(std::istream& in);

}  // namespace korvane::uidriver
