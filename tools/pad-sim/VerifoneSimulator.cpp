/*
 * Plays the part of a Verifone pad on a pseudo-terminal as far as answering goes: start() links
 * the pty as comN and hands a PadPeer the answer() callback, the peer receives the framing faults
 * (NAK, silence, corrupt replies), and the constructor keeps the reply faults (short reply, bad
 * status) for answer() itself. answer() records each message text, checks the line speed read back
 * from the pty, and returns either an identity reply, nothing, or "Z800". The message,
 * download-mode and violation lists sit under stateLock_ so the getters can read them while the
 * peer answers; stop() releases the link and logs the summary.
 */
#include "tools/pad-sim/VerifoneSimulator.h"

#include "platform/ComPortDevices.h"

#include <termios.h>

namespace korvane::padsim {
namespace {

constexpr char kFs = '\x1c';
constexpr char kGs = '\x1d';
constexpr const char* kStatusOk = "00";

// Every byte readable in a log line: control bytes as <XX>.
std::string printable(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Only 0x20 to 0x7E pass as they are; FS, for example, is shown as <1C>.
        if (byte >= 0x20 && byte < 0x7f) {
            shown += c;
        } else {
            shown += '<';
            shown += hex[byte >> 4];
            shown += hex[byte & 15];
            shown += '>';
        }
    }
    return shown;
}

// `text` cut or padded on the right with `fill` to exactly `width` characters.
std::string field(const std::string& text, size_t width, char fill) {
    // Cut, then padded: field("P400", 5, ' ') gives "P400 ", and a 14-character serial number
    // keeps its first 12.
    std::string result = text.substr(0, width);
    result.resize(width, fill);
    return result;
}

// Right-aligned in `width` digits with leading zeros.
std::string zeroPadded(const std::string& text, size_t width) {
    // The rightmost digits are kept: "123" gives "000000123" for width 9, and "1234567890" gives
    // "234567890".
    return text.size() >= width ? text.substr(text.size() - width) : std::string(width - text.size(), '0') + text;
}

int baudOf(speed_t speed) {
    switch (speed) {
        case B300: return 300;
        case B1200: return 1200;
        case B2400: return 2400;
        case B4800: return 4800;
        case B9600: return 9600;
        case B19200: return 19200;
        case B38400: return 38400;
        case B57600: return 57600;
        case B115200: return 115200;
        // Any speed not listed gives 0, which differs from both expected speeds and so is reported
        // by checkSpeed().
        default: return 0;
    }
}

}  // namespace

bool isVerifoneModel(const std::string& model) { return model == kVx805Model || model == kP400Model; }

VerifoneSimulator::VerifoneSimulator(const PadSimOptions& options, Log log)
    : options_(options), log_(std::move(log)) {
    // Only the reply faults are kept here; start() hands the NAK, silent and corrupt-reply faults
    // to the peer.
    for (const PadFault& fault : options.faults)
        if (fault.kind == PadFault::Kind::shortReply || fault.kind == PadFault::Kind::badStatus)
            faults_.push_back(fault);
}

VerifoneSimulator::~VerifoneSimulator() {
    if (peer_) peer_->stop();
}

bool VerifoneSimulator::start(std::string& error) {
    // A second call does nothing and reports success.
    if (peer_) return true;
    try {
        line_ = std::make_unique<padpeer::PtyPeer>();
        // An empty deviceDir falls back to the platform's comN folder.
        const std::string folder = options_.deviceDir.empty() ? comPortDeviceFolder() : options_.deviceDir;
        link_.pointAt(folder, options_.port, line_->slavePath());
    } catch (const std::exception& failure) {
        error = failure.what();
        // With line_ and peer_ both empty again, a later start() makes a fresh attempt.
        line_.reset();
        return false;
    }
    say("pad ready on com" + std::to_string(options_.port) + " -> " + line_->slavePath());
    say("Verifone " + options_.model + ": identifies at " + std::to_string(options_.model == kVx805Model ? 9600 : 115200) +
        " baud as \"" + (options_.model == kVx805Model ? "VX805" : "P400") + "\", application " +
        options_.appVersion + ", OEM " + options_.oemId);
    peer_ = std::make_unique<padpeer::PadPeer>(*line_, [this](const std::string& text) { return answer(text); });
    for (const PadFault& fault : options_.faults) {
        const int count = static_cast<int>(fault.count);
        if (fault.kind == PadFault::Kind::nak) peer_->nakNextFrames(count);
        if (fault.kind == PadFault::Kind::silent) peer_->ignoreNextFrames(count);
        if (fault.kind == PadFault::Kind::corruptReply) peer_->corruptNextReplies(count);
    }
    // The peer faults are set before the peer starts, so they strike from the first frame on.
    peer_->start();
    return true;
}

void VerifoneSimulator::stop() {
    if (stopped_) return;
    stopped_ = true;
    if (peer_) peer_->stop();
    link_.release();
    // The lock is held through the summary so the three counts are taken together.
    std::lock_guard<std::mutex> guard(stateLock_);
    say("summary: " + std::to_string(messages_.size()) + " messages, " + std::to_string(downloadModes_.size()) +
        " download-mode requests, violations: " + std::to_string(violations_.size()));
}

std::vector<std::string> VerifoneSimulator::messages() const {
    std::lock_guard<std::mutex> guard(stateLock_);
    return messages_;
}

std::vector<std::string> VerifoneSimulator::downloadModes() const {
    std::lock_guard<std::mutex> guard(stateLock_);
    return downloadModes_;
}

std::vector<std::string> VerifoneSimulator::violations() const {
    std::lock_guard<std::mutex> guard(stateLock_);
    return violations_;
}

// Positions count from the STX: status at 1-2, model 3-7, serial number
// 8-19, application version 20-28 (nine digits), filler 29-46, OEM
// identifier 47-62 (padded with spaces).
std::string VerifoneSimulator::serialReply(const std::string& status) const {
    const std::string model = options_.model == kVx805Model ? "VX805" : "P400";
    // The widths, 2 + 5 + 12 + 9 + 18 + 16, make the 62 characters that follow the STX.
    return field(status, 2, '0') + field(model, 5, ' ') + field(options_.serialNumber, 12, ' ') +
           zeroPadded(options_.appVersion, 9) + std::string(18, '-') + field(options_.oemId, 16, ' ');
}

// "S95", the status at 4-5, then GS "11" model, FS "12" version, FS "15" OEM.
std::string VerifoneSimulator::tagsReply(const std::string& status) const {
    const std::string model = options_.model == kVx805Model ? "VX805" : "P400";
    return "S95" + status + kGs + "11" + model + kFs + "12" + zeroPadded(options_.appVersion, 9) + kFs + "15" +
           options_.oemId;
}

// The first fault of this kind that has strikes left; faults_ is filled only in the constructor,
// so the returned pointer stays valid.
const PadFault* VerifoneSimulator::takeFault(PadFault::Kind kind) {
    for (PadFault& fault : faults_) {
        if (fault.kind != kind || fault.count <= 0) continue;
        --fault.count;
        return &fault;
    }
    return nullptr;
}

int VerifoneSimulator::lineBaud() const {
    termios settings{};
    // No line, or a failed tcgetattr, counts as speed 0.
    if (!line_ || ::tcgetattr(line_->slaveDescriptor(), &settings) != 0) return 0;
    return baudOf(cfgetospeed(&settings));
}

void VerifoneSimulator::checkSpeed(const std::string& what, int expectedBaud) {
    const int baud = lineBaud();
    if (baud != expectedBaud)
        violation(what + " at " + std::to_string(baud) + " baud, expected " + std::to_string(expectedBaud));
}

std::vector<std::string> VerifoneSimulator::answer(const std::string& text) {
    const int expectedBaud = options_.model == kVx805Model ? 9600 : 115200;
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        messages_.push_back(text);
    }
    // Only these two exact texts are identity queries; any other "S95..." falls through to the
    // unknown-message violation.
    const bool fixedQuery = text == "S95";
    const bool tagsQuery = text == std::string("S95") + kFs + "11,12,15";
    if (fixedQuery || tagsQuery) {
        checkSpeed("\"" + printable(text) + "\"", expectedBaud);
        std::string status = kStatusOk;
        // A bad-status fault puts its own code where "00" would be.
        if (const PadFault* fault = takeFault(PadFault::Kind::badStatus)) status = fault->code;
        std::string reply = fixedQuery ? serialReply(status) : tagsReply(status);
        // A short-reply fault cuts the reply to its first character, i.e. the first status digit.
        if (takeFault(PadFault::Kind::shortReply)) {
            reply = reply.substr(0, 1);
            say("fault short-reply: \"" + printable(text) + "\" answered \"" + reply + "\"");
        }
        say("\"" + printable(text) + "\" -> status " + status);
        return {reply};
    }
    // rfind from position 0 is a starts-with test.
    if (text.rfind("*01P2", 0) == 0) {
        checkSpeed("download-mode request", expectedBaud);
        // Everything after the five-character prefix, so "*01P2U" gives "U" and "*01P2UU" gives
        // "UU", which is rejected.
        const std::string mode = text.substr(5);
        if (mode != "U" && mode != "1") {
            violation("download-mode request \"" + printable(text) + "\": \"*01P2\" is followed by U or 1");
            // A rejected request gets no reply and is not added to downloadModes_.
            return {};
        }
        {
            std::lock_guard<std::mutex> guard(stateLock_);
            downloadModes_.push_back(mode);
        }
        say("download mode: " + mode + (mode == "U" ? " (USB)" : " (serial)"));
        return {};
    }
    if (text.rfind("Z8", 0) == 0) {
        checkSpeed("\"Z8\"", expectedBaud);
        const std::string ending = std::string(3, kFs);
        // "Z8" and FS FS FS alone are 5 characters, the shortest acceptable message.
        if (text.size() < 5 || text.compare(text.size() - 3, 3, ending) != 0) {
            violation("\"" + printable(text) + "\": a Z8 message ends with FS FS FS");
            return {};
        }
        // Strips "Z8" and the three FS: a 7-character "Z8Hi" FS FS FS logs "Hi".
        say("Z8: " + printable(text.substr(2, text.size() - 5)));
        return {"Z800"};
    }
    violation("unknown message \"" + printable(text) + "\"");
    return {};
}

void VerifoneSimulator::violation(const std::string& what) {
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        // The lock is released before logging, so the log callback never runs under stateLock_.
        violations_.push_back(what);
    }
    say("violation: " + what);
}

void VerifoneSimulator::say(const std::string& line) {
    // An empty log function is allowed and silences the simulator.
    if (log_) log_(line);
}

}  // namespace korvane::padsim
