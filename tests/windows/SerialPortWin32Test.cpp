// SerialPort on "\\.\COMn" under Windows, against the Linux peer at the far
// end of the line (tests/windows/peers/SerialLoopPeer.cpp). The port number
// comes from KORVANE_TEST_COM_PORT; the peer checks every byte it receives
// against what the test announced, and each test asks it for its count.
#include "pad/SerialPort.h"
#include "pad/win32/SerialPortWin32.h"
#include "platform/DeviceAccess.h"
#include "platform/Tick.h"
#include "platform/win32/TickWin32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace korvane {
namespace {

// Bounds every wait for the peer: a reply line, a queue reaching its count, the delayed byte and
// the end of the hang-up loop.
constexpr uint32_t kArrivalLimitMs = 10000;

// Gives 0 when the variable is unset or not a number, since atoi yields 0 for text it cannot read;
// SetUp rejects 0 and negatives.
int testPortNumber() {
    const char* value = std::getenv("KORVANE_TEST_COM_PORT");
    return value != nullptr ? std::atoi(value) : 0;
}

// Writes each byte as two uppercase hex digits, high nibble first, so "\x06A" becomes "0641". An
// empty string gives "-", so a script command keeps a token in that place.
std::string hexOf(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text.empty() ? "-" : text;
}

// STX, text, ETX and the XOR of everything after STX, worked out here rather
// than by the loader's own encoder.
std::string frameOf(const std::string& text, bool spoilCheck = false) {
    // For "07." the frame is 02 30 37 2E 03.
    std::string frame = "\x02" + text + "\x03";
    char check = 0;
    // Starting at index 1 leaves STX out and takes ETX in: 0x30^0x37=0x07, ^0x2E=0x29, ^0x03=0x2A.
    for (size_t i = 1; i < frame.size(); ++i) check = static_cast<char>(check ^ frame[i]);
    // With spoilCheck, only the lowest bit of the check byte is flipped (0x2A becomes 0x2B), so
    // the frame is well formed but fails its check.
    return frame + static_cast<char>(spoilCheck ? check ^ 0x01 : check);
}

// Each test starts with the port open at 115200 baud, no parity, 8 data bits, 1 stop bit. After
// the test, TearDown asks the peer how many bytes arrived that no script announced.
class SerialPortWin32 : public ::testing::Test {
protected:
    void SetUp() override {
        number_ = testPortNumber();
        ASSERT_GT(number_, 0) << "KORVANE_TEST_COM_PORT names no port";
        // The trailing true is passed by every open in this file. Any failure here aborts the test
        // before its body runs, and TearDown then skips the peer check because the port is not
        // open.
        ASSERT_TRUE(port_.open(number_, 115200, 'N', '8', '1', true)) << port_.lastError();
    }

    void TearDown() override {
        // Skipped when a test left the port closed on purpose, for example after the device is
        // gone.
        if (!port_.isOpen()) return;
        // Whatever the peer sent in this test has been read or may go now.
        port_.purgeInput();
        tell("#check");
        // "=0" is the peer's count of unannounced bytes.
        EXPECT_EQ(lineFromPeer(), "=0") << "the peer saw bytes it was not told of";
    }

    void tell(const std::string& command) {
        // A failed ASSERT inside this helper returns from tell only, not from the calling test.
        ASSERT_EQ(port_.writeString((command + "\n").c_str(), SerialPort::kWriteTimeoutMs), SerialPort::kStatusDone)
            << port_.lastError();
    }

    // Reads one byte at a time in 10 ms waits and returns the text before '\n'. On timeout the
    // partial text gets "<no line end>" appended, so the comparison fails and shows what came.
    std::string lineFromPeer() {
        std::string line;
        const uint32_t start = tickCount();
        while (elapsedSince(start) < kArrivalLimitMs) {
            // readByte reports how many bytes it read, 1 or 0, and leaves the byte in
            // readBuffer()[0].
            if (!port_.waitReadable(10) || port_.readByte() != 1) continue;
            if (port_.readBuffer()[0] == '\n') return line;
            line += port_.readBuffer()[0];
        }
        return line + "<no line end>";
    }

    // Waits until `count` bytes have arrived from the peer.
    bool awaitQueued(uint32_t count) {
        const uint32_t start = tickCount();
        // Polls every millisecond without reading, so the bytes stay queued for the caller.
        while (port_.bytesAvailable() < count) {
            if (elapsedSince(start) > kArrivalLimitMs) return false;
            sleepMs(1);
        }
        // Also false when more than count arrived. An exact count is what lets the callers compare
        // readAvailable and bytesAvailable to fixed numbers.
        return port_.bytesAvailable() == count;
    }

    int number_ = 0;
    SerialPort port_;
};

// Sent after the last test: the peer ends and reports its verdict.
class PeerFarewell : public ::testing::Environment {
public:
    // Runs once after every test. It opens a port of its own, and when no port number is set it
    // sends nothing; the write's status is not checked.
    void TearDown() override {
        SerialPort port;
        if (testPortNumber() > 0 && port.open(testPortNumber(), 115200, 'N', '8', '1', true))
            port.writeString("#bye\n", SerialPort::kWriteTimeoutMs);
    }
};
::testing::Environment* const farewell = ::testing::AddGlobalTestEnvironment(new PeerFarewell);

// forgetDeviceOpenFailure clears the record first, so an empty takeDeviceOpenFailure proves the
// number was refused before any device path was opened.
TEST(SerialPortWin32Open, NumberOutOfRangeFailsBeforeAnyDevice) {
    for (const int number : {0, 256, -1}) {
        SerialPort port;
        forgetDeviceOpenFailure();
        EXPECT_FALSE(port.open(number, 115200, 'N', '8', '1', true)) << number;
        EXPECT_FALSE(port.isOpen());
        EXPECT_NE(port.lastError().find("out of range"), std::string::npos) << port.lastError();
        EXPECT_FALSE(takeDeviceOpenFailure()) << "no device may be tried for " << number;
    }
}

// COM213 is expected not to exist on the test machine.
TEST(SerialPortWin32Open, MissingPortNamesTheDeviceAndTheSystemsReason) {
    SerialPort port;
    EXPECT_FALSE(port.open(213, 115200, 'N', '8', '1', true));
    // rfind(prefix, 0) == 0 tests that lastError begins with the device path and a colon.
    EXPECT_EQ(port.lastError().rfind("\\\\.\\COM213: ", 0), 0u) << port.lastError();
    EXPECT_NE(port.lastError().find(" (error "), std::string::npos) << port.lastError();
    const auto problem = takeDeviceOpenFailure();
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->devicePath, "\\\\.\\COM213");
    EXPECT_NE(problem->error, 0);
    EXPECT_TRUE(problem->remedy.empty());
    // The problem text is "cannot open ", the path, ": " and the system's reason.
    EXPECT_EQ(deviceAccessProblemText(*problem), "cannot open \\\\.\\COM213: " + problem->reason);
}

TEST_F(SerialPortWin32, UnsupportedSettingsFailAndLeaveNothingOpen) {
    struct Case {
        int baud;
        char parity, dataBits, stopBits;
    };
    // In turn: an unsupported baud rate, parity 'M', 6 data bits, 3 stop bits and baud 0.
    const Case cases[] = {{57600, 'N', '8', '1'}, {115200, 'M', '8', '1'}, {115200, 'N', '6', '1'},
                          {115200, 'N', '8', '3'}, {0, 'N', '8', '1'}};
    for (const Case& c : cases) {
        forgetDeviceOpenFailure();
        // An open port is closed first, so a failed re-open leaves it closed.
        EXPECT_FALSE(port_.open(number_, c.baud, c.parity, c.dataBits, c.stopBits, true)) << c.baud;
        EXPECT_FALSE(port_.isOpen()) << c.baud;
        // No open failure is recorded, so the settings are refused before the device is opened.
        EXPECT_FALSE(takeDeviceOpenFailure()) << "the device is not touched for " << c.baud;
        // Reopens so the next case again starts from an open port and again exercises the
        // close-first path.
        ASSERT_TRUE(port_.open(number_, 115200, 'N', '8', '1', true)) << port_.lastError();
    }
    // Every setting the loader's callers use opens.
    for (const int baud : {300, 1200, 2400, 4800, 9600, 19200, 115200})
        EXPECT_TRUE(port_.open(number_, baud, 'n', '8', '1', true)) << baud << ": " << port_.lastError();
    // Lowercase parity letters are accepted as well: 5 parities, 2 data-bit sizes and 2 stop-bit
    // counts give 20 opens at 9600.
    for (const char parity : {'E', 'e', 'O', 'o', 'N'})
        for (const char dataBits : {'7', '8'})
            for (const char stopBits : {'1', '2'})
                EXPECT_TRUE(port_.open(number_, 9600, parity, dataBits, stopBits, true))
                    << parity << dataBits << stopBits << ": " << port_.lastError();
    // Restores SetUp's settings so TearDown's #check runs at the speed it did before.
    ASSERT_TRUE(port_.open(number_, 115200, 'N', '8', '1', true)) << port_.lastError();
    EXPECT_EQ(port_.portNumber(), number_);
}

TEST_F(SerialPortWin32, WriteOfNothingIsDoneWithoutIo) {
    SerialPort closed;
    // A zero-length write reports done even on a port that was never opened.
    EXPECT_EQ(closed.writeBytes("x", 0, 15000), SerialPort::kStatusDone);
    EXPECT_EQ(port_.writeBytes("x", 0, 15000), SerialPort::kStatusDone);
    EXPECT_EQ(port_.writeString("", 15000), SerialPort::kStatusDone);
    // TearDown's check finds any byte that went out.
}

TEST_F(SerialPortWin32, EveryByteValueGoesOutUnchanged) {
    std::string block;
    // i & 0xFF cycles through 0..255, so 4000 bytes hold values 0..159 sixteen times and 160..255
    // fifteen times.
    for (int i = 0; i < 4000; ++i) block += static_cast<char>(i & 0xFF);
    // Script tokens alternate between bytes the peer should receive and bytes it answers with.
    // Here it expects the block and answers nothing ("-").
    tell("#script " + hexOf(block) + " -");
    EXPECT_EQ(port_.writeBytes(block.data(), block.size(), SerialPort::kWriteTimeoutMs), SerialPort::kStatusDone)
        << port_.lastError();

    // Asks the peer for 256 bytes of 0xFF, to check the inbound path with the top byte value.
    tell("#fill 256 FF");
    ASSERT_TRUE(awaitQueued(256));
    ASSERT_EQ(port_.readAvailable(SerialPort::kNoMaximum), 256u);
    EXPECT_EQ(std::string(port_.readBuffer(), 256), std::string(256, '\xFF'));
}

TEST_F(SerialPortWin32, ReadAvailableTakesAtMostTheMaximumAnd1023) {
    struct Case {
        uint32_t queued;
        uint32_t maximum;
        uint32_t read;
    };
    // readAvailable takes the smaller of the maximum, what is queued and 1023. So 500 queued with
    // maximum 1 reads 1, and 1500 queued with no maximum reads 1023 and leaves 477.
    const Case cases[] = {{500, 1, 1}, {500, 0, 0}, {500, 200, 200}, {1500, SerialPort::kNoMaximum, 1023},
                          {700, SerialPort::kNoMaximum, 700}};
    for (const Case& c : cases) {
        // Drops what the previous case left, such as those 477 bytes, so awaitQueued can see its
        // exact count.
        port_.purgeInput();
        tell("#fill " + std::to_string(c.queued) + " 41");
        ASSERT_TRUE(awaitQueued(c.queued)) << port_.bytesAvailable() << " of " << c.queued;
        EXPECT_EQ(port_.readAvailable(c.maximum), c.read) << c.queued << "/" << c.maximum;
        EXPECT_EQ(std::string(port_.readBuffer(), c.read), std::string(c.read, 'A'));
        EXPECT_EQ(port_.bytesAvailable(), c.queued - c.read);
    }
    port_.purgeInput();
    // On an empty queue both reads return 0 rather than waiting.
    EXPECT_EQ(port_.readAvailable(SerialPort::kNoMaximum), 0u);
    EXPECT_EQ(port_.readByte(), 0);
}

TEST_F(SerialPortWin32, PurgeInputDropsOnlyWhatHasArrived) {
    tell("#fill 100 55");
    ASSERT_TRUE(awaitQueued(100));
    port_.purgeInput();
    EXPECT_EQ(port_.bytesAvailable(), 0u);
    EXPECT_EQ(port_.readAvailable(SerialPort::kNoMaximum), 0u);
    // A byte sent after the purge must still arrive, so the purge affects only data already
    // queued.
    tell("#fill 1 42");
    ASSERT_TRUE(awaitQueued(1));
    ASSERT_EQ(port_.readByte(), 1);
    EXPECT_EQ(port_.readBuffer()[0], '\x42');
}

TEST_F(SerialPortWin32, SendAndAwaitAckTellsAckOtherByteAndSilence) {
    struct Case {
        std::string answer;
        int status;
    };
    // ACK (0x06) gives done, NAK (0x15) an I/O error, and silence "no answer".
    const Case cases[] = {{"\x06", SerialPort::kStatusDone},
                          {"\x15", SerialPort::kStatusIoError},
                          {"", SerialPort::kStatusNoAnswer}};
    const std::string frame = frameOf("07.");
    for (const Case& c : cases) {
        tell("#script " + hexOf(frame) + " " + hexOf(c.answer));
        EXPECT_EQ(port_.sendAndAwaitAck(frame), c.status) << hexOf(c.answer);
    }
}

TEST_F(SerialPortWin32, ExchangeAcceptsAGoodReplyAndNaksABadOneThreeTimes) {
    const std::string frame = frameOf("00.0000");
    const std::string good = frameOf("00.0000 READY");
    const std::string bad = frameOf("00.0000 READY", true);
    const std::string ack(1, '\x06');
    const std::string nak(1, '\x15');

    // The peer expects the frame, answers ACK followed by the reply frame, then expects our ACK of
    // that reply.
    tell("#script " + hexOf(frame) + " " + hexOf(ack + good) + " " + hexOf(ack));
    std::string reply;
    EXPECT_EQ(port_.exchange(frame, reply, 1000, 2000), SerialPort::kStatusDone) << port_.lastError();
    EXPECT_EQ(reply, good);

    // The bad reply comes three times and must be NAKed each time. The exchange then gives up,
    // having sent only the three NAKs the peer expects.
    tell("#script " + hexOf(frame) + " " + hexOf(ack + bad) + " " + hexOf(nak) + " " + hexOf(bad) + " " +
         hexOf(nak) + " " + hexOf(bad) + " " + hexOf(nak));
    EXPECT_EQ(port_.exchange(frame, reply, 1000, 2000), SerialPort::kStatusIoError);

    // A bad reply, then the good retransmission.
    tell("#script " + hexOf(frame) + " " + hexOf(ack + bad) + " " + hexOf(nak) + " " + hexOf(good) + " " +
         hexOf(ack));
    EXPECT_EQ(port_.exchange(frame, reply, 1000, 2000), SerialPort::kStatusDone);
    EXPECT_EQ(reply, good);
}

// The byte comes well after the wait has begun; the wait ends on its
// arrival, not on a later look at the queue.
TEST_F(SerialPortWin32, WaitReadableEndsOnTheArrivalOfItsByte) {
    // The peer is asked for one 0x41 byte after a delay, so the wait below starts before the byte
    // exists.
    tell("#later 300 41");
    const uint64_t sleepsBefore = sleepsOnThisThread();
    ASSERT_TRUE(port_.waitReadable(kArrivalLimitMs));
    // sleepsOnThisThread counting no sleeps shows waitReadable did not loop on sleepMs while it
    // waited.
    EXPECT_EQ(sleepsOnThisThread() - sleepsBefore, 0u) << "the wait polled the queue";
    ASSERT_EQ(port_.readByte(), 1);
    EXPECT_EQ(port_.readBuffer()[0], 'A');
}

// Not a check: the time from a byte's write to the wait for its reply
// ending, for comparing waits; printed for the record.
TEST_F(SerialPortWin32, RoundTripTimeIsPrinted) {
    constexpr int kRounds = 100;
    std::string script = "#script";
    // One hundred pairs: the peer expects 'Z' (0x5A) and answers 'A' (0x41) each time.
    for (int i = 0; i < kRounds; ++i) script += " 5A 41";
    tell(script);
    std::vector<double> rounds;
    for (int i = 0; i < kRounds; ++i) {
        LARGE_INTEGER frequency, sent, woken;
        QueryPerformanceFrequency(&frequency);
        QueryPerformanceCounter(&sent);
        ASSERT_EQ(port_.writeBytes("Z", 1, SerialPort::kWriteTimeoutMs), SerialPort::kStatusDone);
        ASSERT_TRUE(port_.waitReadable(1000));
        QueryPerformanceCounter(&woken);
        ASSERT_EQ(port_.readByte(), 1);
        // Counter ticks become milliseconds: at 10,000,000 ticks per second, 15,000 ticks are 1.5
        // ms.
        rounds.push_back(1000.0 * static_cast<double>(woken.QuadPart - sent.QuadPart) /
                         static_cast<double>(frequency.QuadPart));
    }
    std::sort(rounds.begin(), rounds.end());
    double total = 0;
    for (const double ms : rounds) total += ms;
    // After the sort, rounds[50] is the upper of the two middle values of the 100.
    std::printf("serial write to reply wait end: mean %.3f ms, median %.3f ms, max %.3f ms over %d\n",
                total / kRounds, rounds[kRounds / 2], rounds.back(), kRounds);
}

// SetCommState refuses a record whose XON and XOFF characters are equal,
// even with XON/XOFF flow control off.
TEST(SerialPortWin32Settings, XonAndXoffCharactersDifferWithTheirFlowControlOff) {
    // The current record has equal XON and XOFF characters and XON/XOFF flow control on, a record
    // SetCommState would refuse.
    DCB current{};
    current.XonChar = 0x41;
    current.XoffChar = 0x41;
    current.fOutX = TRUE;
    current.fInX = TRUE;
    for (const bool reset : {true, false}) {
        SerialLineSettings line;
        line.baudRate = 115200;
        line.resetSettings = reset;
        DCB settings{};
        // Only the baud rate and reset flag are set. The other line fields keep their defaults,
        // which must give 8 data bits, no parity and one stop bit.
        ASSERT_TRUE(commSettingsFor(current, line, settings));
        // 0x11 and 0x13 come back with reset both on and off, so the characters from the current
        // record are not carried over.
        EXPECT_EQ(settings.XonChar, 0x11) << reset;
        EXPECT_EQ(settings.XoffChar, 0x13) << reset;
        EXPECT_FALSE(settings.fOutX) << reset;
        EXPECT_FALSE(settings.fInX) << reset;
        EXPECT_EQ(settings.DCBlength, sizeof settings);
        EXPECT_EQ(settings.BaudRate, 115200u);
        EXPECT_EQ(settings.ByteSize, 8);
        EXPECT_EQ(settings.Parity, NOPARITY);
        EXPECT_EQ(settings.StopBits, ONESTOPBIT);
        EXPECT_TRUE(settings.fBinary);
        EXPECT_FALSE(settings.fOutxCtsFlow);
        EXPECT_FALSE(settings.fOutxDsrFlow);
        EXPECT_EQ(settings.fDtrControl, static_cast<DWORD>(DTR_CONTROL_ENABLE));
        EXPECT_EQ(settings.fRtsControl, static_cast<DWORD>(RTS_CONTROL_ENABLE));
    }
}

// A write whose cancellation never ends keeps its record and buffer, which
// the driver may still complete into, after the port has gone.
TEST_F(SerialPortWin32, WriteTheDriverNeverEndsKeepsItsRecordAlive) {
    const std::size_t before = abandonedWriteCount();
    // The peer is told to expect 'Q', so if the stuck write does reach the line later, TearDown
    // does not count it as a stray byte.
    tell("#script " + hexOf("Q") + " -");
    setWritesNeverCompleteForTesting(true);
    const int status = port_.writeBytes("Q", 1, 50);
    // Reset at once, so the close and reopen below run with writes working normally.
    setWritesNeverCompleteForTesting(false);
    EXPECT_EQ(status, SerialPort::kStatusTimeout);
    EXPECT_TRUE(port_.deviceLost()) << port_.lastError();
    EXPECT_TRUE(port_.close());
    // The abandoned record outlives the close and still holds the written byte.
    ASSERT_EQ(abandonedWriteCount(), before + 1);
    ASSERT_NE(abandonedWriteBytes(before), nullptr);
    EXPECT_EQ(abandonedWriteBytes(before)[0], 'Q');
    // Reopens so TearDown can run its peer check.
    ASSERT_TRUE(port_.open(number_, 115200, 'N', '8', '1', true)) << port_.lastError();
}

TEST_F(SerialPortWin32, CloseReleasesThePortForTheNextOpen) {
    EXPECT_TRUE(port_.close());
    EXPECT_FALSE(port_.isOpen());
    // Closing an already closed port also returns true.
    EXPECT_TRUE(port_.close()) << "closing a closed port";
    ASSERT_TRUE(port_.open(number_, 115200, 'N', '8', '1', true)) << port_.lastError();
}

// Last: the peer closes the line for good, as an unplugged USB pad does.
TEST_F(SerialPortWin32, DeviceGoneEndsWritesWithoutHanging) {
    // The line may already be gone while this very write drains.
    int status = port_.writeString("#hangup\n", SerialPort::kWriteTimeoutMs);
    // Keeps writing single bytes with a 500 ms limit until a write fails or the arrival limit
    // passes.
    const uint32_t start = tickCount();
    while (status == SerialPort::kStatusDone && elapsedSince(start) < kArrivalLimitMs)
        status = port_.writeBytes("x", 1, 500);
    EXPECT_EQ(status, SerialPort::kStatusIoError) << port_.lastError();
    EXPECT_TRUE(port_.deviceLost()) << port_.lastError();
    // The error text names the device first.
    EXPECT_EQ(port_.lastError().rfind("\\\\.\\COM", 0), 0u) << port_.lastError();
    // Once lost, the port is not written again and reads find nothing.
    EXPECT_EQ(port_.writeBytes("x", 1, 500), SerialPort::kStatusIoError);
    EXPECT_EQ(port_.readAvailable(SerialPort::kNoMaximum), 0u);
    EXPECT_EQ(port_.sendAndAwaitAck(frameOf("07.")), SerialPort::kStatusIoError);
    // Closing here makes TearDown skip its #check, which the gone peer could not answer.
    EXPECT_TRUE(port_.close());
}

}  // namespace
}  // namespace korvane
