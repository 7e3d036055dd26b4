/*
 * Splits command lines into arguments and holds the test hook that replaces the kill of an overdue
 * program.
 */
#include "platform/ProcessRun.h"

namespace korvane {
namespace {

ProgramKiller testKiller = nullptr;

}  // namespace

void setProgramKillerForTesting(ProgramKiller killer) { testKiller = killer; }

ProgramKiller programKillerForTesting() { return testKiller; }

std::vector<std::string> splitCommandLine(const std::string& commandLine) {
    std::vector<std::string> arguments;
    size_t position = 0;
    while (true) {
        // A run of spaces and tabs counts as one separator, and leading or trailing blanks give no
        // empty argument. Quotes have no special meaning. A blank or empty line gives no
        // arguments.
        const size_t start = commandLine.find_first_not_of(" \t", position);
        if (start == std::string::npos) break;
        const size_t end = commandLine.find_first_of(" \t", start);
        arguments.push_back(commandLine.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        position = end;
    }
    return arguments;
}

}  // namespace korvane
