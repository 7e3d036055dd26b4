// Programs the scenario starts itself, so that it knows their process ids
// and exit statuses: a second copy, a copy started with a switch.
#include "tests/windows/ui-driver/Commands.h"
#include "tests/windows/ui-driver/TopLevelWindows.h"

#include <optional>

namespace korvane::uidriver {

namespace {

// Makes an inheritable copy for the child. A missing or failed handle becomes nullptr, which the
// caller then skips when closing.
HANDLE inheritable(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
        return nullptr;
    return copy;
}

HANDLE createOutput(const std::string& path) {
    // Inheritable, so the child receives the file as its output handle. CREATE_ALWAYS truncates an
    // existing file, and shared access lets other readers open it while the child writes.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        throw StepFailure("cannot create " + quoted(path) + " (error " + std::to_string(GetLastError()) + ")");
    return file;
}

Action parseStart(Arguments& arguments, ParseContext& context) {
    const std::string name = arguments.take("a name for the program");
    const std::string commandLine = arguments.take("a command line");
    arguments.options({{"stdout", 1}, {"stderr", 1}});
    const std::optional<std::string> out = arguments.option("stdout");
    const std::optional<std::string> err = arguments.option("stderr");
    // Records the name while parsing, before any step has run.
    context.processes.insert(name);
    return [=](Session& session) {
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = inheritable(GetStdHandle(STD_INPUT_HANDLE));
        startup.hStdOutput = out ? createOutput(*out) : inheritable(GetStdHandle(STD_OUTPUT_HANDLE));
        startup.hStdError = err ? createOutput(*err) : inheritable(GetStdHandle(STD_ERROR_HANDLE));
        PROCESS_INFORMATION started{};
        // A writable copy, since CreateProcessA takes a non-const command line.
        std::string line = commandLine;
        const BOOL ok = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &started);
        // Saved at once, because the CloseHandle calls below may change the last error.
        const DWORD error = GetLastError();
        // The parent's copies are closed whether or not the start succeeded; after a successful
        // start the child holds its own inherited handles.
        for (HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError})
            if (handle != nullptr) CloseHandle(handle);
        if (!ok) throw StepFailure("cannot start " + quoted(commandLine) + " (error " + std::to_string(error) + ")");
        // Only the process handle is kept, for waiting and for reading the exit code.
        CloseHandle(started.hThread);
        started.hThread = nullptr;
        // Starting again under the same name replaces the earlier entry.
        session.processes[name] = started;
    };
}

// Any visible window of the program, described; empty when there is none.
std::string visibleWindowOf(DWORD processId) {
    for (const TopLevelWindow& window : topLevelWindows())
        if (window.visible && window.processId == processId)
            return quoted(window.title) + " of class " + quoted(window.className);
    return "";
}

Action parseWaitExit(Arguments& arguments, ParseContext& context) {
    const std::string name = arguments.take("a program name");
    context.needProcess(name);
    arguments.options({{"status", 1}, {"windowless", 0}, {"timeout", 1}});
    std::optional<DWORD> status;
    if (const std::optional<std::string> text = arguments.option("status")) {
        const std::optional<long> value = parseNumber(*text);
        if (!value) throw ScriptError("wait-exit: status \"" + *text + "\" is not a number");
        // The parsed long is cast to DWORD, so a status of -1 compares equal to the exit code
        // 0xFFFFFFFF.
        status = static_cast<DWORD>(*value);
    }
    const bool windowless = arguments.has("windowless");
    const int timeout = arguments.numberOption("timeout", kDefaultTimeoutMs);
    return [=](Session& session) {
        const PROCESS_INFORMATION& process = session.processes.at(name);
        std::string window;
        const bool ended = pollUntil(timeout, [&] {
            // The first visible window found is kept and makes the step fail, even if the program
            // then ends in time.
            if (windowless && window.empty()) window = visibleWindowOf(process.dwProcessId);
            return WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0;
        });
        if (!window.empty()) throw StepFailure("\"" + name + "\" showed the window " + window);
        if (!ended)
            throw StepFailure("\"" + name + "\" is still running after " + std::to_string(timeout) + " ms");
        DWORD code = 0;
        // The exit status is read only after the wait shows that the process has ended.
        GetExitCodeProcess(process.hProcess, &code);
        if (status && code != *status)
            throw StepFailure("\"" + name + "\" ended with status " + std::to_string(code) + ", not " +
                              std::to_string(*status));
    };
}

}  // namespace

const std::vector<Command>& processCommands() {
    static const std::vector<Command> commands = {
        {"start", "start PROGRAM COMMAND-LINE [stdout FILE] [stderr FILE]", parseStart},
        {"wait-exit", "wait-exit PROGRAM [status N] [windowless] [timeout MS]", parseWaitExit},
    };
    return commands;
}

}  // namespace korvane::uidriver
