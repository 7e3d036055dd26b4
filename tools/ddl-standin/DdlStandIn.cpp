/*
 * Checks a download program's command line, can record each call into a numbered folder, waits and
 * exits with a status chosen from the environment. run reads the arguments with readInvocation and
 * adds a violation when the named file is not in the working directory. It then resolves the run
 * time and the exit status through pickSetting. When a record folder is set, it writes
 * "arguments", "files" and "violations" before acting on any violation, so a refused call is
 * recorded too. Any violation ends the run with status 2 and no wait; otherwise it sleeps and then
 * writes "ended".
 */
#include "tools/ddl-standin/DdlStandIn.h"

#include "platform/TimingTable.h"
#include "tools/ddl-standin/FileFacts.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace korvane::ddlstandin {
namespace {

namespace fs = std::filesystem;

constexpr long kDefaultRunMs = 60000;  // longer than either shortest successful run
constexpr const char* kRecordEnv = "KORVANE_DDL_RECORD";
constexpr const char* kRunMsEnv = "KORVANE_DDL_RUN_MS";
constexpr const char* kExitEnv = "KORVANE_DDL_EXIT";
constexpr int kUsageExit = 2;

// Accepts only 1 to 9 decimal digits, with no sign or spaces. The cap keeps every value below
// 10^9, so atoi and atol cannot overflow even with a 32-bit int or long.
bool allDigits(const std::string& text) {
    return !text.empty() && text.size() <= 9 && std::all_of(text.begin(), text.end(), [](char c) {
        return c >= '0' && c <= '9';
    });
}

// The whole file is read into memory and hashed. Each byte becomes two lowercase hex digits, high
// nibble first, giving 64 characters, or "?" when the system cannot hash.
std::string sha256Of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const std::optional<Sha256Digest> digest = sha256(bytes.str());
    if (!digest) return "?";
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (const uint8_t byte : *digest) {
        text += hex[byte >> 4];
        text += hex[byte & 15];
    }
    return text;
}

// The record's folders are the tester's alone, like the files they describe.
bool makeFolder(const fs::path& folder) {
    std::error_code error;
    // create_directory returns false for a folder that already exists, so true means this call
    // made it. The result of narrowing the permissions does not change that.
    if (!fs::create_directory(folder, error)) return false;
    fs::permissions(folder, fs::perms::owner_all, error);
    return true;
}

// A new folder RECORD/run-NNN for this run.
std::optional<fs::path> newRunFolder(const fs::path& record) {
    // The record folder may already exist, so this result is ignored and only the run folders are
    // tested.
    makeFolder(record);
    // Takes the first of run-001 to run-999 that can be created. A name that exists is skipped,
    // but a name that neither exists nor could be made ends the search. Example: with run-001 and
    // run-002 present, run-003 is made.
    for (int number = 1; number < 1000; ++number) {
        char name[16];
        std::snprintf(name, sizeof name, "run-%03d", number);
        const fs::path folder = record / name;
        if (makeFolder(folder)) return folder;
        std::error_code error;
        if (!fs::exists(folder, error)) break;
    }
    return std::nullopt;
}

// Binary, so that the lines end in "\n" on Windows too.
void writeLines(const fs::path& path, const std::vector<std::string>& lines) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // Every line, the last one included, ends in "\n", so an empty list gives an empty file.
    for (const std::string& line : lines) out << line << '\n';
}

}  // namespace

Invocation readInvocation(const std::vector<std::string>& arguments) {
    Invocation invocation;
    auto& bad = invocation.violations;
    // A wrong count is one violation, but the checks below still run. Missing arguments read as
    // empty strings through at, so each of them adds its own violation as well.
    if (arguments.size() != 4) bad.push_back("expected 4 arguments, got " + std::to_string(arguments.size()));
    const auto at = [&](size_t index) { return index < arguments.size() ? arguments[index] : std::string(); };

    const std::string port = at(0);
    // rfind at position 0 tests for a prefix. Example: "-p3" gives port 3, while "-p", "-p+3" and
    // a ten-digit number are refused as not -pN.
    if (port.rfind("-p", 0) != 0 || !allDigits(port.substr(2))) {
        bad.push_back("argument 1 is not -pN: \"" + port + "\"");
    } else {
        invocation.port = std::atoi(port.c_str() + 2);
        // "-p0" passes the digit test but is refused here as out of range.
        if (invocation.port < 1 || invocation.port > 255) bad.push_back("port " + port.substr(2) + " is not 1 to 255");
    }
    if (at(1) != "-b115200") bad.push_back("argument 2 is not -b115200: \"" + at(1) + "\"");
    if (at(2) != "-k7") bad.push_back("argument 3 is not -k7: \"" + at(2) + "\"");

    const std::string file = at(3);
    // -f must name one of two fixed files, while -i accepts any non-empty name. Whether the file
    // is present is checked in run.
    if (file.rfind("-f", 0) == 0) {
        invocation.fileName = file.substr(2);
        if (invocation.fileName != "EvoloadSerial.dld" && invocation.fileName != "EvoloadUSB.dld")
            bad.push_back("-f names neither EvoloadSerial.dld nor EvoloadUSB.dld: \"" + invocation.fileName + "\"");
    } else if (file.rfind("-i", 0) == 0) {
        invocation.fileName = file.substr(2);
        invocation.archive = true;
        if (invocation.fileName.empty()) bad.push_back("-i names no archive");
    } else {
        bad.push_back("argument 4 is neither -fFILE nor -iARCHIVE: \"" + file + "\"");
    }
    return invocation;
}

// Items are split at commas. The value is what follows the last '=', and an item without '=' sets
// the default. A later matching item overrides an earlier one, and any value that is not 1 to 9
// digits rejects the whole setting. Example: "5000,-iA.zip=100" gives 100 when the arguments hold
// "-iA.zip", otherwise 5000; "5000,x=" gives nothing.
std::optional<long> pickSetting(const std::string& setting, const std::vector<std::string>& arguments) {
    std::optional<long> chosen;
    std::optional<long> fallback;
    std::stringstream items(setting);
    for (std::string item; std::getline(items, item, ',');) {
        const size_t equals = item.rfind('=');
        const std::string value = equals == std::string::npos ? item : item.substr(equals + 1);
        if (!allDigits(value)) return std::nullopt;
        if (equals == std::string::npos) {
            fallback = std::atol(value.c_str());
        } else if (std::find(arguments.begin(), arguments.end(), item.substr(0, equals)) != arguments.end()) {
            chosen = std::atol(value.c_str());
        }
    }
    // With no matching item and no default the result is empty, which run reports as a violation.
    return chosen ? chosen : fallback;
}

std::vector<std::string> describeFiles(const std::string& folder) {
    std::vector<std::string> lines;
    std::error_code error;
    // The error-code overloads keep an unreadable folder from throwing. The loop stops at the
    // first iteration error and keeps the lines collected so far.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const fs::directory_entry& entry = *it;
        std::error_code statusError;
        // symlink_status does not follow links, so symbolic links are left out along with folders.
        if (entry.symlink_status(statusError).type() != fs::file_type::regular) continue;
        const uintmax_t size = entry.file_size(statusError);
        if (statusError) continue;
        lines.push_back(entry.path().filename().string() + " " + std::to_string(size) + " " + modeColumn(entry) +
                        " " + sha256Of(entry.path()));
    }
    // Each line starts with the file name, so sorting whole lines sorts by name.
    std::sort(lines.begin(), lines.end());
    return lines;
}

int run(const std::vector<std::string>& arguments, const std::optional<std::string>& recordFolder) {
    Invocation invocation = readInvocation(arguments);
    std::error_code error;
    if (!invocation.fileName.empty() && !fs::exists(invocation.fileName, error))
        invocation.violations.push_back("the named file " + invocation.fileName +
                                        " is not in the working directory");

    const char* runSetting = std::getenv(kRunMsEnv);
    const char* exitSetting = std::getenv(kExitEnv);
    // An unset variable gives the default, while a set but malformed one gives nothing and then a
    // violation.
    const std::optional<long> runMs = runSetting ? pickSetting(runSetting, arguments) : kDefaultRunMs;
    const std::optional<long> exitCode = exitSetting ? pickSetting(exitSetting, arguments) : 0L;
    if (!runMs) invocation.violations.push_back(std::string(kRunMsEnv) + " is not MS[,ARGUMENT=MS...]");
    if (!exitCode) invocation.violations.push_back(std::string(kExitEnv) + " is not CODE[,ARGUMENT=CODE...]");

    const char* recordSetting = std::getenv(kRecordEnv);
    // The record folder from --record wins over KORVANE_DDL_RECORD, and an empty value from either
    // means no record.
    const std::string record = recordFolder ? *recordFolder : recordSetting ? recordSetting : "";
    std::optional<fs::path> folder;
    if (!record.empty()) {
        folder = newRunFolder(record);
        // A record that cannot be made is only reported; it does not fail the run.
        if (!folder) std::fprintf(stderr, "ddl.exe (stand-in): cannot record into %s\n", record.c_str());
    }
    if (folder) {
        writeLines(*folder / "arguments", arguments);
        writeLines(*folder / "files", describeFiles("."));
        writeLines(*folder / "violations", invocation.violations);
    }
    for (const std::string& violation : invocation.violations)
        std::fprintf(stderr, "ddl.exe (stand-in): violation: %s\n", violation.c_str());
    if (!invocation.violations.empty()) return kUsageExit;

    // Values have at most nine digits, so they fit in uint32_t unchanged; procedureWait then gives
    // the scaled wait.
    const uint32_t waitMs = procedureWait(static_cast<uint32_t>(*runMs));
    std::fprintf(stderr, "ddl.exe (stand-in): loading %s on port %d for %u ms\n", invocation.fileName.c_str(),
                 invocation.port, waitMs);
    std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
    // "ended" is written only after the full wait, so a run stopped during the wait leaves no such
    // file.
    if (folder) writeLines(*folder / "ended", {"exit " + std::to_string(*exitCode)});
    return static_cast<int>(*exitCode);
}

}  // namespace korvane::ddlstandin
