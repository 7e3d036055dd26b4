// The Windows platform layer: process runs, hidden working files, the named
// mutex, file replacement, COM port names, console input and configuration.
#include "platform/ComPortDevices.h"
#include "platform/ConsoleInput.h"
#include "platform/DeviceAccess.h"
#include "platform/FileReplace.h"
#include "platform/HeldThread.h"
#include "platform/InstallationConfig.h"
#include "platform/InstanceLock.h"
#include "platform/ProcessRun.h"
#include "platform/SecretFileAccess.h"
#include "platform/TerminationSignal.h"
#include "platform/Tick.h"
#include "platform/WorkingFiles.h"
#include "platform/win32/SecretFileAccessWin32.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <io.h>
#include <sddl.h>
#include <sstream>
#include <thread>
#include <windows.h>

namespace korvane {
namespace {

// A fresh folder under %TEMP%, made the working directory for the test.
class InTemporaryFolder : public ::testing::Test {
protected:
    void SetUp() override {
        char base[MAX_PATH];
        ASSERT_NE(GetTempPathA(sizeof base, base), 0u);
        folder_ = std::string(base) + "korvane-win32-" + std::to_string(GetCurrentProcessId()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ASSERT_TRUE(CreateDirectoryA(folder_.c_str(), nullptr)) << GetLastError();
        char current[MAX_PATH];
        GetCurrentDirectoryA(sizeof current, current);
        previous_ = current;
        ASSERT_TRUE(SetCurrentDirectoryA(folder_.c_str()));
    }
    void TearDown() override {
        SetCurrentDirectoryA(previous_.c_str());
        for (const std::string& name : namesInFolder()) {
            const std::string path = folder_ + "\\" + name;
            SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileA(path.c_str());
        }
        RemoveDirectoryA(folder_.c_str());
    }

    std::vector<std::string> namesInFolder() const {
        std::vector<std::string> names;
        WIN32_FIND_DATAA found{};
        const HANDLE search = FindFirstFileA((folder_ + "\\*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) return names;
        do {
            const std::string name = found.cFileName;
            if (name != "." && name != "..") names.push_back(name);
        } while (FindNextFileA(search, &found));
        FindClose(search);
        return names;
    }

    static std::string contentOf(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The child program lies beside this test; CreateProcess finds a bare
    // name in the starting program's folder first.
    static std::string childPath() {
        char self[MAX_PATH];
        const DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
        std::string path(self, length);
        return path.substr(0, path.find_last_of('\\') + 1) + KORVANE_WIN32_CHILD;
    }

    std::string folder_;
    std::string previous_;
};

using ProcessRunWin32 = InTemporaryFolder;

TEST_F(ProcessRunWin32, ExitCodeAndArgumentsComeThrough) {
    const ProcessRun exited = runProgram({KORVANE_WIN32_CHILD, "exit", "7"}, 60000);
    ASSERT_TRUE(exited.started) << exited.error;
    EXPECT_FALSE(exited.timedOut);
    EXPECT_EQ(exited.exitCode, 7);

    // The arguments as the download program's command line carries them,
    // and ones that need quoting when the line is joined again.
    const std::vector<std::string> arguments = {"-p7", "-b115200", "-k7", "-fEvoload USB.dld", "",
                                                "say \"hi\"", "C:\\dir with space\\"};
    std::vector<std::string> command = {childPath(), "args", folder_ + "\\args.txt"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const ProcessRun listed = runProgram(command, 60000);
    ASSERT_TRUE(listed.started) << listed.error;
    EXPECT_EQ(listed.exitCode, 0);
    std::string expected;
    for (const std::string& argument : arguments) expected += argument + "\n";
    EXPECT_EQ(contentOf("args.txt"), expected);
}

TEST_F(ProcessRunWin32, ProgramPastItsLimitIsTerminated) {
    const std::string mutexName = "KorvaneRunChild" + std::to_string(GetCurrentProcessId());
    bool seenRunning = false;
    ProcessRun run;
    std::thread runner([&] { run = runProgram({KORVANE_WIN32_CHILD, "hang", mutexName}, 10000); });
    // The child holds its mutex while it runs.
    const uint32_t start = tickCount();
    while (!seenRunning && elapsedSince(start) < 10000) {
        if (const HANDLE held = OpenMutexA(SYNCHRONIZE, FALSE, mutexName.c_str())) {
            CloseHandle(held);
            seenRunning = true;
        } else {
            sleepMs(5);
        }
    }
    runner.join();
    EXPECT_TRUE(seenRunning) << "the child never got going within its limit";
    ASSERT_TRUE(run.started) << run.error;
    EXPECT_TRUE(run.timedOut);
    EXPECT_EQ(run.exitCode, -1);
    EXPECT_GE(run.elapsedMs, 10000u);
    EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, mutexName.c_str()), nullptr) << "the child still runs";
}

// The technician's Ctrl+C at the console cancels the loader's own wait, not
// the download program, which must run to its end: it starts in a group of
// its own, with Ctrl+C ignored. (Wine sends no console Ctrl+C event without
// a console, so the child reports its own start-up state.)
TEST_F(ProcessRunWin32, ProgramStartsWithCtrlCIgnored) {
    const ProcessRun run = runProgram({childPath(), "ctrlc", folder_ + "\\ctrlc.txt"}, 60000);
    ASSERT_TRUE(run.started) << run.error;
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(contentOf("ctrlc.txt"), "ignored");
}

TEST_F(ProcessRunWin32, MissingProgramIsNotStarted) {
    const ProcessRun run = runProgram({"korvane-no-such-program-anywhere.exe", "-p1"}, 1000);
    EXPECT_FALSE(run.started);
    EXPECT_EQ(run.error.rfind("korvane-no-such-program-anywhere.exe: ", 0), 0u) << run.error;
    EXPECT_NE(run.error.find("(error 2)"), std::string::npos) << run.error;
    EXPECT_FALSE(runProgram({}, 1000).started);
}

using WorkingFilesWin32 = InTemporaryFolder;

TEST_F(WorkingFilesWin32, PrivateFilesAreHiddenAndCanBeReplacedAndRemoved) {
    const std::vector<uint8_t> data = {0, 1, 2, 0x0A, 0x0D, 0x1A, 0xFF};
    std::string error;
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(writePrivateFile("EVOLOADUSB.DLD", data, error)) << error;
        const DWORD attributes = GetFileAttributesA("EVOLOADUSB.DLD");
        ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
        EXPECT_NE(attributes & FILE_ATTRIBUTE_HIDDEN, 0u);
        std::vector<uint8_t> back;
        ASSERT_TRUE(readWholeFile("EVOLOADUSB.DLD", back, error)) << error;
        EXPECT_EQ(back, data);
    }
    EXPECT_TRUE(fileExists("EVOLOADUSB.DLD"));
    EXPECT_TRUE(removeFile("EVOLOADUSB.DLD"));
    EXPECT_FALSE(fileExists("EVOLOADUSB.DLD"));
    EXPECT_TRUE(removeFile("EVOLOADUSB.DLD")) << "gone counts as removed";
    std::vector<uint8_t> none;
    EXPECT_FALSE(readWholeFile("EVOLOADUSB.DLD", none, error));
    EXPECT_FALSE(error.empty());
}

TEST_F(WorkingFilesWin32, NamesThatLeaveTheFolderAreRefused) {
    for (const char* name : {"", ".", "..", "a/b", "a\\b", "C:x", "..\\up"}) {
        std::string error;
        EXPECT_FALSE(isPlainFileName(name)) << name;
        EXPECT_FALSE(writePrivateFile(name, std::vector<uint8_t>{1}, error)) << name;
    }
    EXPECT_TRUE(isPlainFileName("2_DL.VOS2-ENGAGE-CXPI+CONFIG.TGZ"));
    EXPECT_TRUE(namesInFolder().empty());
}

using FileReplaceWin32 = InTemporaryFolder;

TEST_F(FileReplaceWin32, ReplacesWholeAndLeavesNoTemporaryFile) {
    const std::string path = folder_ + "\\settings.dat";
    ASSERT_TRUE(replaceFile(path, "first", FileReaders::everyone));
    EXPECT_EQ(contentOf(path), "first");
    ASSERT_TRUE(replaceFile(path, std::string("second\0binary", 13), FileReaders::everyone));
    EXPECT_EQ(contentOf(path), std::string("second\0binary", 13));
    EXPECT_EQ(namesInFolder(), std::vector<std::string>{"settings.dat"});
    EXPECT_FALSE(replaceFile(folder_ + "\\no-such-folder\\x.dat", "x", FileReaders::everyone));
}

TEST(InstanceLockWin32, SecondHolderIsRefusedUntilTheFirstReleases) {
    EXPECT_EQ(InstanceLock::lockFilePath(), "KorvaneOlbrekFieldLoaderMutex");
    InstanceLock first;
    InstanceLock second;
    ASSERT_TRUE(first.acquire());
    EXPECT_TRUE(first.held());
    EXPECT_FALSE(second.acquire());
    EXPECT_FALSE(second.held());
    const HANDLE seen = OpenMutexA(SYNCHRONIZE, FALSE, "KorvaneOlbrekFieldLoaderMutex");
    EXPECT_NE(seen, nullptr) << "the lock is the named mutex";
    if (seen != nullptr) CloseHandle(seen);
    first.release();
    EXPECT_FALSE(first.held());
    EXPECT_TRUE(second.acquire());
}

TEST(InstanceLockWin32, MutexIsOwnedByTheThreadThatTookIt) {
    InstanceLock lock;
    ASSERT_TRUE(lock.acquire());
    const HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, InstanceLock::kLockName);
    ASSERT_NE(mutex, nullptr);
    // Owned here: this thread may take it again; another thread finds it held.
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    ReleaseMutex(mutex);
    DWORD otherThreadWait = 0;
    std::thread other([&] { otherThreadWait = WaitForSingleObject(mutex, 0); });
    other.join();
    EXPECT_EQ(otherThreadWait, static_cast<DWORD>(WAIT_TIMEOUT));
    CloseHandle(mutex);
}

// The load worker: a thread created suspended, resumed once, waited for in slices.
TEST(HeldThreadWin32, BodyRunsOnlyAfterTheResumeWhichReportsOneSuspension) {
    std::atomic<bool> ran{false};
    HeldThread thread;
    ASSERT_TRUE(thread.create([&] { ran = true; }));
    EXPECT_FALSE(thread.waitForEnd(100));
    EXPECT_FALSE(ran.load());
    EXPECT_EQ(thread.release(), 1);
    EXPECT_EQ(thread.release(), 0);
    EXPECT_TRUE(thread.waitForEnd(10000));
    EXPECT_TRUE(ran.load());
}

TEST(HeldThreadWin32, ThreadGivenUpWhileSuspendedNeverRunsItsBody) {
    std::atomic<bool> ran{false};
    {
        HeldThread thread;
        ASSERT_TRUE(thread.create([&] { ran = true; }));
    }
    EXPECT_FALSE(ran.load());
}

TEST(ComPortDevicesWin32, PortNumbersNameTheSystemsPorts) {
    EXPECT_EQ(comPortDevicePath(1), "\\\\.\\COM1");
    EXPECT_EQ(comPortDevicePath(255), "\\\\.\\COM255");
    EXPECT_EQ(comPortDevicePath(0), "");
    EXPECT_EQ(comPortDevicePath(256), "");
    EXPECT_EQ(comPortDeviceFolder(), "");
    for (const ComPortMapping& mapping : mappedComPorts())
        EXPECT_EQ(mapping.entryPath, comPortDevicePath(mapping.portNumber));
    EXPECT_EQ(deviceAccessError(comPortDevicePath(213)), ERROR_FILE_NOT_FOUND);
}

// The port the serial tests use is mapped while they run.
TEST(ComPortDevicesWin32, TheMappedPortIsListedPresentAndOpenable) {
    const char* mapped = std::getenv("KORVANE_TEST_COM_PORT");
    if (mapped == nullptr)
        GTEST_SKIP() << "KORVANE_TEST_COM_PORT is unset: no COM port is mapped (serial-platform.run.sh maps one)";
    const int number = std::atoi(mapped);
    ASSERT_GT(number, 0) << "KORVANE_TEST_COM_PORT names no port: \"" << mapped << "\"";
    bool listed = false;
    for (const ComPortMapping& mapping : mappedComPorts())
        if (mapping.portNumber == number) listed = !mapping.target.empty();
    EXPECT_TRUE(listed) << "COM" << number;
    const std::vector<std::string> present = presentSerialDevices();
    EXPECT_NE(std::find(present.begin(), present.end(), "COM" + std::to_string(number)), present.end());
    EXPECT_EQ(deviceAccessError(comPortDevicePath(number)), 0);
}

TEST(DeviceAccessWin32, ProblemGivesTheSystemsTextAndNoRemedy) {
    const DeviceAccessProblem problem = describeDeviceAccessProblem("\\\\.\\COM9", ERROR_ACCESS_DENIED);
    EXPECT_EQ(problem.device, "\\\\.\\COM9");
    EXPECT_EQ(problem.error, ERROR_ACCESS_DENIED);
    EXPECT_NE(problem.reason.find("(error 5)"), std::string::npos) << problem.reason;
    EXPECT_GT(problem.reason.size(), std::string(" (error 5)").size());
    EXPECT_TRUE(problem.remedy.empty());
    EXPECT_EQ(deviceAccessProblemText(problem), "cannot open \\\\.\\COM9: " + problem.reason);
}

// A load's worker that failed to open a port and then ended, as when a pad
// is away during its restart: the process goes on with a whole heap.
TEST(DeviceAccessWin32, FailureNotedOnAThreadThatEndsLeavesTheHeapWhole) {
    for (int worker = 0; worker < 3; ++worker) {
        std::thread([] {
            noteDeviceOpenFailure(describeDeviceAccessProblem("\\\\.\\COM9", ERROR_FILE_NOT_FOUND));
        }).join();
    }
    EXPECT_TRUE(HeapValidate(GetProcessHeap(), 0, nullptr));
    std::string afterwards(4096, 'x');
    EXPECT_EQ(afterwards.size(), 4096u);
    EXPECT_FALSE(takeDeviceOpenFailure()) << "the ended threads' failures are not this one's";
}

TEST(ConsoleInputWin32, LinesFromAPipeAndTheInterrupt) {
    int input[2];
    int interrupt[2];
    ASSERT_EQ(_pipe(input, 4096, _O_BINARY), 0);
    ASSERT_EQ(_pipe(interrupt, 64, _O_BINARY), 0);
    EXPECT_FALSE(isTerminal(input[0]));
    ASSERT_EQ(_write(input[1], "v4\r\nsecond\nlast", 15), 15);
    EXPECT_EQ(readLine(input[0], interrupt[0]), std::optional<std::string>("v4"));
    EXPECT_EQ(readLine(input[0], interrupt[0]), std::optional<std::string>("second"));
    // A Ctrl+C's byte abandons a line that has not ended.
    ASSERT_EQ(_write(interrupt[1], "\x02", 1), 1);
    EXPECT_EQ(readLine(input[0], interrupt[0]), std::nullopt);
    char byte = 0;
    ASSERT_EQ(_read(interrupt[0], &byte, 1), 1);
    // The end of the input ends the last line.
    _close(input[1]);
    EXPECT_EQ(readLine(input[0], interrupt[0]), std::optional<std::string>("last"));
    EXPECT_EQ(readLine(input[0], interrupt[0]), std::nullopt);
    _close(input[0]);
    _close(interrupt[0]);
    _close(interrupt[1]);
}

TEST(TerminationSignalWin32, PipeIsQuietUntilAControlEvent) {
    const int pipe = installTerminationSignalPipe();
    ASSERT_GE(pipe, 0);
    EXPECT_EQ(installTerminationSignalPipe(), pipe);
    EXPECT_EQ(takeTerminationSignal(pipe), 0);
}

TEST(InstallationConfigWin32, DefaultLivesUnderProgramData) {
    const char* programData = std::getenv("ProgramData");
    ASSERT_NE(programData, nullptr);
    EXPECT_EQ(defaultInstallationConfigPath(), std::string(programData) + "\\KorvaneFieldLoader\\loader.conf");
    EXPECT_EQ(defaultInstallationConfigPathForHelp(), "%ProgramData%\\KorvaneFieldLoader\\loader.conf");
    _putenv("KORVANE_LOADER_CONFIG=");
    EXPECT_EQ(locateInstallationConfig(), defaultInstallationConfigPath());
    EXPECT_EQ(locateInstallationConfig("C:\\given.conf"), "C:\\given.conf");
    const InstallationConfigResult missing = loadInstallationConfig("C:\\korvane-no-such-folder\\loader.conf");
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.error.rfind("Installation configuration C:\\korvane-no-such-folder\\loader.conf cannot be read: ", 0),
              0u)
        << missing.error;
}

// The account the test runs as, as "S-1-5-21-...", and its name.
std::pair<std::string, std::string> currentAccount() {
    HANDLE token = nullptr;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    alignas(TOKEN_USER) unsigned char buffer[256];
    DWORD size = 0;
    EXPECT_TRUE(GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size));
    CloseHandle(token);
    const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid;
    LPSTR text = nullptr;
    EXPECT_TRUE(ConvertSidToStringSidA(sid, &text));
    const std::string sidText = text != nullptr ? text : "";
    LocalFree(text);
    char name[256], domain[256];
    DWORD nameSize = sizeof name, domainSize = sizeof domain;
    SID_NAME_USE use;
    EXPECT_TRUE(LookupAccountSidA(nullptr, sid, name, &nameSize, domain, &domainSize, &use));
    return {sidText, std::string(domain) + "\\" + name};
}

// A security descriptor from its SDDL text, freed with the object. "D:NULL"
// stands for no access list at all, which Wine's SDDL reader makes an empty
// one ("D:NO_ACCESS_CONTROL" refuses everyone there): that one is built here.
class Descriptor {
public:
    explicit Descriptor(const std::string& sddl) {
        const auto nullList = sddl.find("D:NULL");
        EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.substr(0, nullList).c_str(),
                                                                         SDDL_REVISION_1, &descriptor_, nullptr))
            << sddl << ": " << GetLastError();
        if (nullList == std::string::npos) return;
        PSID owner = nullptr;
        BOOL defaulted = FALSE;
        EXPECT_TRUE(GetSecurityDescriptorOwner(descriptor_, &owner, &defaulted));
        EXPECT_TRUE(InitializeSecurityDescriptor(&absolute_, SECURITY_DESCRIPTOR_REVISION));
        EXPECT_TRUE(SetSecurityDescriptorOwner(&absolute_, owner, FALSE));
        EXPECT_TRUE(SetSecurityDescriptorDacl(&absolute_, TRUE, nullptr, FALSE));
        useAbsolute_ = true;
    }
    ~Descriptor() { LocalFree(descriptor_); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    PSECURITY_DESCRIPTOR get() { return useAbsolute_ ? &absolute_ : descriptor_; }

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;  // owns the owner SID the absolute one points at
    SECURITY_DESCRIPTOR absolute_{};
    bool useAbsolute_ = false;
};

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

// Who may read the secret, from the access list alone. Built in memory: Wine
// keeps no access list on a file (it derives one from the Unix mode), so
// most of these could not be stored on a file under it.
TEST(SecretFileAccessWin32, AnyoneButTheOwnerSystemAndAdministratorsWhoMayReadIsNamed) {
    const auto [me, myName] = currentAccount();
    const std::string stranger = "S-1-5-21-1-2-3-1002";  // an account nobody can name
    const std::string owned = "O:" + me + "D:P(A;;FA;;;" + me + ")(A;;FA;;;SY)(A;;FA;;;BA)";
    struct Case {
        const char* what;
        std::string sddl;
        std::vector<std::string> readers;
        std::string removed;  // what the remedy takes away beside the inheritance
    };
    const std::vector<Case> cases = {
        {"the owner's, SYSTEM's and the Administrators'", owned, {}, ""},
        {"Everyone reads", owned + "(A;;FR;;;WD)", {"Everyone"}, " /remove:g \"Everyone\""},
        {"the Users read, inherited", owned + "(A;ID;0x1200a9;;;BU)", {"BUILTIN\\Users"}, ""},
        {"the Authenticated Users, generic read", owned + "(A;;GR;;;AU)", {"NT AUTHORITY\\Authenticated Users"},
         " /remove:g \"NT AUTHORITY\\Authenticated Users\""},
        {"an account nobody can name", owned + "(A;;FR;;;" + stranger + ")", {stranger},
         " /remove:g \"*" + stranger + "\""},
        {"inherit-only, for the folder's new files", owned + "(A;OICIIO;FR;;;BU)", {}, ""},
        {"Everyone may write but not read", owned + "(A;;FW;;;WD)", {}, ""},
        {"reading refused to Everyone first", owned + "(D;;FR;;;WD)(A;;FR;;;BU)", {}, ""},
        {"reading refused to others first", owned + "(D;;FR;;;AU)(A;;FR;;;BU)", {"BUILTIN\\Users"},
         " /remove:g \"BUILTIN\\Users\""},
        {"no access list at all", "O:" + me + "D:NULL", {"Everyone"}, ""},
        {"an empty access list", "O:" + me + "D:P", {}, ""},
        {"another's file the loader's account may read",
         "O:" + stranger + "D:P(A;;FA;;;" + stranger + ")(A;;FR;;;" + me + ")", {}, ""},
    };
    const std::string path = "C:\\ProgramData\\KorvaneFieldLoader\\loader.conf";
    for (const Case& c : cases) {
        Descriptor descriptor(c.sddl);
        const SecretFileAccess judged = judgeSecurityDescriptor(descriptor.get(), path);
        EXPECT_EQ(judged.problem, "") << c.what;
        EXPECT_EQ(joined(judged.othersWhoRead), joined(c.readers)) << c.what;
        const std::string remedy =
            c.readers.empty() ? ""
                              : "icacls \"" + path + "\" /inheritance:r /grant:r \"" + myName + ":(R,W)\"" + c.removed;
        EXPECT_EQ(judged.remedy, remedy) << c.what;
        EXPECT_EQ(judged.access.rfind("owner ", 0), 0u) << c.what << ": " << judged.access;
    }
}

// A configuration file whose access list lets Everyone read warns, with the
// Windows remedy; one for its owner alone does not. Wine derives a file's
// access list from its Unix mode, and makes that mode from the descriptor
// a file is created with: both these come through.
using InstallationConfigAccessWin32 = InTemporaryFolder;

TEST_F(InstallationConfigAccessWin32, WarnsWhenOthersMayReadTheSecret) {
    const std::string me = currentAccount().first;
    const std::string text = "[load-server]\nprimary-host = a\nsecondary-host = b\nport = 443\n"
                             "installation-serial = 1\nchallenge-secret = " +
                             std::string(kChallengeSecretLength, 'A') + "\n";
    struct Case {
        const char* name;
        std::string sddl;
        bool warns;
    };
    for (const Case& c : {Case{"owner.conf", "D:P(A;;FA;;;" + me + ")", false},
                          Case{"everyone.conf", "D:P(A;;FA;;;" + me + ")(A;;FR;;;WD)", true}}) {
        const std::string path = folder_ + "\\" + c.name;
        Descriptor descriptor(c.sddl);
        SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE};
        const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << c.name << ": " << GetLastError();
        DWORD written = 0;
        EXPECT_TRUE(WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
        CloseHandle(file);

        const InstallationConfigResult loaded = loadInstallationConfig(path);
        EXPECT_TRUE(loaded.ok) << loaded.error;
        EXPECT_EQ(judgeSecretFileAccess(path).othersMayRead(), c.warns) << c.name;
        ASSERT_EQ(loaded.warnings.size(), c.warns ? 1u : 0u) << c.name << ": " << joined(loaded.warnings);
        if (!c.warns) continue;
        EXPECT_NE(loaded.warnings[0].find(path + " may be read by other users (Everyone)"), std::string::npos)
            << loaded.warnings[0];
        EXPECT_NE(loaded.warnings[0].find("(icacls \"" + path + "\" /inheritance:r /grant:r "), std::string::npos)
            << loaded.warnings[0];
    }
}

TEST(TickWin32, ElapsedFollowsTheSystemTick) {
    // The tick moves in steps of up to 16 ms, and under Wine only when its
    // server updates it: awaited, so that a busy machine cannot fail the test.
    const uint32_t start = tickCount();
    for (int slice = 0; slice < 500 && elapsedSince(start) < 15u; ++slice) sleepMs(10);
    EXPECT_GE(elapsedSince(start), 15u);
    EXPECT_EQ(elapsedBetween(0xFFFFFFF0u, 0x10u), 0x1Fu);
}

}  // namespace
}  // namespace korvane
