#pragma once

#include "tests/windows/ui-driver/Arguments.h"
#include "tests/windows/ui-driver/ScriptText.h"
#include "tests/windows/ui-driver/Session.h"

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace korvane::uidriver {

// What a step does once its words have been read.
using Action = std::function<void(Session&)>;

// Names given by earlier steps, so that a later step's reference to an
// unknown name is found before anything runs.
struct ParseContext {
    std::set<std::string> windows;
    std::set<std::string> processes;

    void needWindow(const std::string& name) const;
    void needProcess(const std::string& name) const;
};

struct Command {
    const char* name;
    const char* usage;
    Action (*parse)(Arguments& arguments, ParseContext& context);
};

// Each family of commands lists its own.
const std::vector<Command>& windowCommands();
const std::vector<Command>& controlCommands();
const std::vector<Command>& processCommands();
const std::vector<Command>& screenshotCommands();

// The step's action; a ScriptError names what is wrong with the line.
Action parseCommand(const ScriptLine& line, ParseContext& context);

// One line per command, for --help.
std::string commandUsage();

// A control of a named window ("1016", "0x3") or the window itself ("window").
struct ControlRef {
    std::string window;
    int id = 0;
    bool isWindow = false;

    HWND resolve(const Session& session) const;
    std::string describe() const;
};
ControlRef takeControlRef(Arguments& arguments, const ParseContext& context);

// "exact", "prefix" or "contains".
std::string takeMatchMode(Arguments& arguments, bool allowContains);

}  // namespace korvane::uidriver
