#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvane {

// One run of an outside program, as far as the loader judges it.
struct ProcessRun {
    bool started = false;
    bool timedOut = false;   // still running at the limit: it was killed
    bool abandoned = false;  // killed, but not ended within kKilledProgramEndMs: left to itself
    uint32_t elapsedMs = 0;  // from just before the start to its end (or the kill)
    int exitCode = -1;       // the program's exit status; -1 when killed or ended by a signal
    std::string error;       // why it could not be started
};

// A command line split at spaces and tabs, as the pad vendor's program
// expects its options: "ddl.exe -p1 -b115200" gives three arguments.
std::vector<std::string> splitCommandLine(const std::string& commandLine);

// Starts arguments[0] by name, found on PATH like a bare program name on
// Windows, with the loader's environment and working directory and none of
// its other open files, and waits up to `limitMs` for it to end. A program
// still running at the limit is killed and awaited for the timing table's
// kKilledProgramEndMs at most (then given up, `abandoned`), and 100 ms more
// pass, as the pad may still be busy with what it was sent. Blocks the
// calling thread.
ProcessRun runProgram(const std::vector<std::string>& arguments, uint32_t limitMs);

inline constexpr uint32_t kKilledProgramPauseMs = 100;

// Tests only, Linux: stands in for the kill of a program past its limit
// (null: SIGKILL). No program outlives SIGKILL there, so a test stops it
// instead to see the loader give up on it.
using ProgramKiller = void (*)(int64_t processId);
void setProgramKillerForTesting(ProgramKiller killer);
ProgramKiller programKillerForTesting();

}  // namespace korvane
