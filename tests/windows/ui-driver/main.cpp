// korvane-ui-driver: plays a scenario against the desktop program's windows
// the way an operator would, from another process: waits for windows, types,
// clicks, answers message boxes, takes screenshots. The first step that does
// not find what it expects ends the run with status 1 and says what it saw;
// a scenario that cannot be read ends it with status 2 before any step runs.
#include "tests/windows/ui-driver/Commands.h"
#include "tests/windows/ui-driver/ControlAccess.h"
#include "tests/windows/ui-driver/ScriptText.h"
#include "tests/windows/ui-driver/Session.h"
#include "tests/windows/ui-driver/TopLevelWindows.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <io.h>
#include <iostream>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace korvane::uidriver;

void usage(FILE* to) {
    std::fprintf(to,
                 "usage: korvane-ui-driver [--screenshots FOLDER] [--script FILE|-] [COMMAND...]\n"
                 "Runs the script's lines, then each COMMAND argument, one command each:\n%s"
                 "Texts with blanks go in double quotes (\\\" \\\\ \\n \\r \\t inside); # starts a comment line.\n"
                 "ID is a control id (1016, 0xFFFF); a waited-for window is named for the later steps.\n"
                 "Timeouts are in ms (waits: %d; expectations: 0, a single look).\n",
                 commandUsage().c_str(), kDefaultTimeoutMs);
}

// After a failure: which of the programs on the screen no longer handle
// messages, so that a hang is told apart from a window that never came.
std::string hungPrograms() {
    std::string text;
    std::set<DWORD> asked;
    for (const TopLevelWindow& window : topLevelWindows()) {
        const DWORD thread = GetWindowThreadProcessId(window.handle, nullptr);
        if (!window.visible || !asked.insert(thread).second) continue;
        if (!answersMessages(window.handle))
            text += "  the thread of " + quoted(window.title) + " (process " + std::to_string(window.processId) +
                    ") handles no messages: that program hangs\n";
    }
    return text;
}

struct Step {
    ScriptLine line;
    Action action;
};

}  // namespace

int main(int argc, char** argv) {
    // The logs are read on Linux: no CR before each LF.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);

    Session session;
    std::vector<ScriptLine> lines;
    try {
        int i = 1;
        for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; ++i) {
            const std::string option = argv[i];
            if (option == "--help") {
                usage(stdout);
                return 0;
            }
            if (i + 1 >= argc) throw ScriptError(option + " needs a value");
            if (option == "--screenshots") {
                session.screenshotFolder = argv[++i];
            } else if (option == "--script") {
                const std::string path = argv[++i];
                std::ifstream file;
                if (path != "-") {
                    file.open(path, std::ios::binary);
                    if (!file) throw ScriptError("cannot read " + path);
                }
                std::vector<ScriptLine> read = readScript(path == "-" ? std::cin : file);
                lines.insert(lines.end(), read.begin(), read.end());
            } else {
                throw ScriptError("unknown option " + option);
            }
        }
        for (int n = 1; i < argc; ++i, ++n) {
            const std::string origin = "argument " + std::to_string(n);
            std::vector<std::string> words;
            try {
                words = splitWords(argv[i]);
            } catch (const ScriptError& error) {
                throw ScriptError(origin + ": " + error.what());
            }
            if (!words.empty()) lines.push_back({origin, argv[i], words});
        }
        if (lines.empty()) throw ScriptError("no commands");
    } catch (const ScriptError& error) {
        std::fprintf(stderr, "korvane-ui-driver: %s\n", error.what());
        usage(stderr);
        return 2;
    }

    std::vector<Step> steps;
    ParseContext context;
    for (const ScriptLine& line : lines) {
        try {
            steps.push_back({line, parseCommand(line, context)});
        } catch (const ScriptError& error) {
            std::fprintf(stderr, "korvane-ui-driver: %s: %s\n    %s\n", line.origin.c_str(), error.what(),
                         line.source.c_str());
            return 2;
        }
    }

    for (const Step& step : steps) {
        const ULONGLONG started = GetTickCount64();
        try {
            step.action(session);
        } catch (const StepFailure& failure) {
            std::fflush(stdout);
            std::fprintf(stderr, "korvane-ui-driver: FAILED at %s: %s\n    %s\n  top-level windows:\n%s%s",
                         step.line.origin.c_str(), step.line.source.c_str(), failure.what(),
                         describeTopLevelWindows().c_str(), hungPrograms().c_str());
            return 1;
        } catch (const ScriptError& error) {
            std::fprintf(stderr, "korvane-ui-driver: %s: %s\n    %s\n", step.line.origin.c_str(), error.what(),
                         step.line.source.c_str());
            return 2;
        }
        std::printf("ok %s: %s (%llu ms)\n", step.line.origin.c_str(), step.line.source.c_str(),
                    static_cast<unsigned long long>(GetTickCount64() - started));
        std::fflush(stdout);
    }
    return 0;
}
