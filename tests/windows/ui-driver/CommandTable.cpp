/*
 * Turns a script line into a step's action by finding the command whose name is the line's first
 * word, searching the four command families in a fixed order. It then checks that the command's
 * parser used every word. Also holds parse helpers shared by the families. ParseContext checks
 * that a name was introduced by an earlier wait-window or start step. ControlRef names a window or
 * one of its controls and becomes an HWND only at run time. takeMatchMode reads how a text is
 * matched.
 */
#include "tests/windows/ui-driver/Commands.h"

#include "tests/windows/ui-driver/ControlAccess.h"

#include <cstdio>

namespace korvane::uidriver {

namespace {

// Built once, on first use. The order decides which family wins if two define the same name, and
// it sets the order of the --help lines.
const std::vector<const std::vector<Command>*>& families() {
    static const std::vector<const std::vector<Command>*> all = {&windowCommands(), &controlCommands(),
                                                                 &processCommands(), &screenshotCommands()};
    return all;
}

}  // namespace

void ParseContext::needWindow(const std::string& name) const {
    if (windows.count(name) == 0) throw ScriptError("no earlier wait-window names a window \"" + name + "\"");
}

void ParseContext::needProcess(const std::string& name) const {
    if (processes.count(name) == 0) throw ScriptError("no earlier start names a program \"" + name + "\"");
}

// The line must have at least one word. The first command with a matching name is used; if none
// matches, the line is rejected before anything runs.
Action parseCommand(const ScriptLine& line, ParseContext& context) {
    for (const std::vector<Command>* family : families())
        for (const Command& command : *family)
            if (line.words[0] == command.name) {
                // Arguments starts reading at words[1], past the command's name.
                Arguments arguments(line.words);
                Action action = command.parse(arguments, context);
                // A parser that stops early leaves words unread; they are reported here together
                // with the command's usage.
                if (!arguments.atEnd()) throw ScriptError(line.words[0] + ": too many words; usage: " + command.usage);
                return action;
            }
    throw ScriptError("unknown command \"" + line.words[0] + "\"");
}

std::string commandUsage() {
    std::string text;
    for (const std::vector<Command>* family : families())
        for (const Command& command : *family) text += std::string("  ") + command.usage + "\n";
    return text;
}

// The window is looked up when the step runs, not at parse time, because it may have closed in
// between. controlOf throws if the id is missing.
HWND ControlRef::resolve(const Session& session) const {
    HWND dialog = session.window(window);
    if (!IsWindow(dialog)) throw StepFailure("the window \"" + window + "\" is gone");
    return isWindow ? dialog : controlOf(dialog, id);
}

std::string ControlRef::describe() const {
    return isWindow ? "window \"" + window + "\"" : "control " + std::to_string(id) + " of \"" + window + "\"";
}

// "main window" refers to the window itself, while "main 1016" or "main 0x3F8" refers to control
// 1016. An unknown window name fails here, at parse time.
ControlRef takeControlRef(Arguments& arguments, const ParseContext& context) {
    ControlRef ref;
    ref.window = arguments.take("a window name");
    context.needWindow(ref.window);
    if (arguments.nextIs("window")) {
        arguments.take("window");
        ref.isWindow = true;
    } else {
        ref.id = arguments.takeNumber("a control id");
    }
    return ref;
}

// When allowContains is false, "contains" is rejected and the error lists only exact and prefix.
std::string takeMatchMode(Arguments& arguments, bool allowContains) {
    const std::string mode = arguments.take("exact or prefix");
    if (mode == "exact" || mode == "prefix" || (allowContains && mode == "contains")) return mode;
    throw ScriptError("\"" + mode + "\" is not a way to match a text: exact, prefix" +
                      (allowContains ? ", contains" : ""));
}

}  // namespace korvane::uidriver
