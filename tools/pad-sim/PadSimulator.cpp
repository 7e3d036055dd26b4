/*
 * Plays a payment pad on a pseudo-terminal. start opens a PtyPeer, points the comN link at it and
 * runs run() on a thread. The thread reads framed messages byte by byte, acknowledges or refuses
 * them, passes good ones to pad_, and sends pad_'s replies with retransmission. The configured
 * faults live in a copy, faults_, whose counts are spent as frames arrive, while silentUntil_ and
 * dropping_ make the pad ignore the line for a time. Messages, violations and the pad's store are
 * guarded by stateLock_, so the accessors may be called from another thread while the loop runs.
 * stop ends the thread, releases the link and prints the summary once.
 */
#include "tools/pad-sim/PadSimulator.h"

#include "platform/ComPortDevices.h"
#include "tools/padpeer/PeerFrame.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace korvane::padsim {
namespace {

constexpr uint32_t kLookMs = 20;  // short looks, so that stop() is answered quickly

// Keeps log lines short: a "62." file block shows only its first 13 characters followed by "...",
// and every text goes through printable with a limit of 60.
std::string brief(const std::string& text) {
    // A file block is shown by its header only.
    return printable(text.substr(0, 3) == "62." ? text.substr(0, 13) + "..." : text, 60);
}

// An unscoped fault matches every message. A scope "62" matches text starting with "62.", so
// "62.xyz" matches but "621.." does not.
bool inScope(const PadFault& fault, const std::string& text) {
    return fault.scope.empty() || text.compare(0, 3, fault.scope + ".") == 0;
}

// Gives the names as written after --fault, for log lines; a kind outside the switch gives an
// empty name.
const char* faultName(PadFault::Kind kind) {
    switch (kind) {
    case PadFault::Kind::nak: return "nak";
    case PadFault::Kind::silent: return "silent";
    case PadFault::Kind::corruptReply: return "corrupt-reply";
    case PadFault::Kind::dropAfterBlock: return "drop-after-block";
    case PadFault::Kind::refuseFile: return "refuse-file";
    case PadFault::Kind::unknownRequest: return "unknown-request";
    case PadFault::Kind::stayDown: return "stay-down";
    case PadFault::Kind::refuseAfterRestart: return "refuse-after-restart";
    case PadFault::Kind::shortReply: return "short-reply";
    case PadFault::Kind::badStatus: return "status";
    }
    return "";
}

}  // namespace

// faults_ is a copy of the options' faults, so counts spent during a run leave options_ unchanged.
PadSimulator::PadSimulator(const PadSimOptions& options, Log log)
    : options_(options), log_(std::move(log)), pacer_(options.baud, stopping_), pad_(options), faults_(options.faults) {}

PadSimulator::~PadSimulator() { stop(); }

bool PadSimulator::start(std::string& error) {
    // Calling start while the thread runs changes nothing and reports success.
    if (thread_.joinable()) return true;
    try {
        line_ = std::make_unique<padpeer::PtyPeer>();
        const std::string folder = options_.deviceDir.empty() ? comPortDeviceFolder() : options_.deviceDir;
        linkPath_ = link_.pointAt(folder, options_.port, line_->slavePath());
    } catch (const std::exception& failure) {
        error = failure.what();
        line_.reset();
        return false;
    }
    say("pad ready on com" + std::to_string(options_.port) + " -> " + line_->slavePath());
    // Cleared before the thread starts, since run and readFrame end as soon as it is set.
    stopping_ = false;
    thread_ = std::thread([this] { run(); });
    return true;
}

void PadSimulator::stop() {
    // Set before joining, so the loop, which looks at the line every kLookMs, ends within one look
    // or one reply wait.
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    link_.release();
    // The destructor calls stop again. summarised_ keeps the stray report, the record and the
    // summary to a single time, and a simulator that never started produces none of them.
    if (summarised_ || !line_) return;
    summarised_ = true;
    noteStray();
    if (!options_.recordFile.empty()) recordReceived();
    say(summary());
}

void PadSimulator::recordReceived() {
    // Success needs the open, the full write and the close; if any of them fails, one error line
    // is logged and stop goes on.
    const std::string bytes = line_->received();
    std::FILE* file = std::fopen(options_.recordFile.c_str(), "wb");
    const bool written = file != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (file != nullptr && std::fclose(file) == 0 && written) return;
    say("error: cannot write the record " + options_.recordFile);
}

const std::string& PadSimulator::devicePath() const {
    // A static empty string keeps the returned reference valid when no line was opened.
    static const std::string none;
    return line_ ? line_->slavePath() : none;
}

std::string PadSimulator::parameter(const std::string& key) const {
    std::lock_guard<std::mutex> guard(stateLock_);
    return pad_.parameter(key);
}

std::string PadSimulator::parameterListing() const {
    std::lock_guard<std::mutex> guard(stateLock_);
    return pad_.parameterListing();
}

bool PadSimulator::hasFile(const std::string& name) const {
    std::lock_guard<std::mutex> guard(stateLock_);
    return pad_.hasFile(name);
}

std::string PadSimulator::file(const std::string& name) const {
    std::lock_guard<std::mutex> guard(stateLock_);
    return pad_.file(name);
}

std::string PadSimulator::appVersion() const {
    std::lock_guard<std::mutex> guard(stateLock_);
    return pad_.appVersion();
}

int PadSimulator::filesReceived() const {
    std::lock_guard<std::mutex> guard(stateLock_);
    return pad_.filesReceived();
}

std::vector<std::string> PadSimulator::messages() const {
    std::lock_guard<std::mutex> guard(stateLock_);
    return messages_;
}

std::vector<std::string> PadSimulator::violations() const {
    std::lock_guard<std::mutex> guard(stateLock_);
    return violations_;
}

std::string PadSimulator::summary() const {
    std::lock_guard<std::mutex> guard(stateLock_);
    return "summary: " + std::to_string(messages_.size()) + " messages, " + std::to_string(pad_.filesReceived()) +
           " files received, violations: " + std::to_string(violations_.size());
}

// The lock covers only the list, so the log callback runs unlocked.
void PadSimulator::violation(const std::string& what) {
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        violations_.push_back(what);
    }
    say("violation: " + what);
}

// True while a drop-after-block fault is in force or during a restart's silent window; stray bytes
// are not reported then.
bool PadSimulator::lineIgnored() const { return dropping_ || Clock::now() < silentUntil_; }

void PadSimulator::noteStray() {
    if (stray_.empty()) return;
    // The stray bytes are discarded either way, so each run of them is reported at most once.
    if (!lineIgnored()) violation(std::to_string(stray_.size()) + " bytes outside any frame: " + printable(stray_, 60));
    stray_.clear();
}

void PadSimulator::say(const std::string& line) {
    if (!line.empty() && log_) log_(line);
}

// Takes the first fault of that kind that has a count left and a matching scope, in command-line
// order, and spends one count. With nak=2, two frames are refused, and after that this returns
// false.
bool PadSimulator::takeFault(PadFault::Kind kind, const std::string& text) {
    for (PadFault& fault : faults_) {
        if (fault.kind != kind || fault.count <= 0 || !inScope(fault, text)) continue;
        --fault.count;
        return true;
    }
    return false;
}

void PadSimulator::run() {
    // Ends on stop, or when the pad has unplugged its line.
    while (!stopping_ && line_->plugged()) {
        const std::optional<LineFrame> frame = readFrame();
        // An idle look returns nothing, so stopping_ is tested again every kLookMs.
        if (!frame) continue;
        answerFrame(*frame, Clock::now());
    }
}

// Payload bytes below 20 travel escaped, so a second STX inside a frame is
// the loader's fault; the frame still runs to its ETX and its check byte.
std::optional<PadSimulator::LineFrame> PadSimulator::readFrame() {
    for (;;) {
        const std::optional<char> byte = line_->readByte(kLookMs);
        // A quiet line ends the look, and any bytes gathered outside a frame are reported then.
        if (!byte) {
            noteStray();
            return std::nullopt;
        }
        if (*byte == padpeer::kStx) break;
        stray_ += *byte;
        if (stopping_) return std::nullopt;
    }
    // Stray bytes before this STX are reported before the frame is handled, so violations appear
    // in line order.
    noteStray();
    LineFrame frame;
    frame.bytes = std::string(1, padpeer::kStx);
    for (;;) {
        // Inside a frame, a gap longer than kByteGapMs ends the frame incomplete, and answerFrame
        // then NAKs it.
        const std::optional<char> byte = line_->readByte(kByteGapMs);
        if (!byte) return frame;
        frame.bytes += *byte;
        if (*byte == padpeer::kEtx) {
            const std::optional<char> check = line_->readByte(kByteGapMs);
            if (!check) return frame;
            frame.bytes += *check;
            frame.complete = true;
            return frame;
        }
        if (*byte == padpeer::kStx) frame.innerStx = true;
        // text holds the payload only; the leading STX, the ETX and the check byte are kept in
        // bytes alone.
        frame.text += *byte;
    }
}

void PadSimulator::acknowledge(const LineFrame& frame, Clock::time_point arrived) {
    // The loader waits for each frame's acknowledgement before it sends anything more.
    if (line_->hasInput()) violation("more bytes came before \"" + brief(frame.text) + "\" was acknowledged");
    // Paced as the frame's bytes plus one ACK byte, counted from the frame's arrival.
    pacer_.pace(frame.bytes.size() + 1, arrived);
    line_->write(std::string(1, padpeer::kAck));
}

void PadSimulator::answerFrame(const LineFrame& frame, Clock::time_point arrived) {
    // The counters and the message list include frames that the pad then ignores.
    ++framesReceived_;
    frameBytesReceived_ += static_cast<long long>(frame.bytes.size());
    const bool ignored = lineIgnored();
    if (frame.innerStx && !ignored) violation("an STX inside the frame \"" + brief(frame.text) + "\"");
    // A frame that is cut short or badly checked is always NAKed, even in a silent window.
    // lastChecked_ is cleared so the next good frame is checked afresh.
    if (!frame.complete || !padpeer::isGoodFrame(frame.bytes)) {
        if (!ignored)
            violation(frame.complete ? "bad check byte on \"" + brief(frame.text) + "\": NAK"
                                     : "frame cut short after " + std::to_string(frame.bytes.size()) + " bytes (\"" +
                                           brief(frame.text) + "\"): NAK");
        pacer_.pace(frame.bytes.size() + 1, arrived);
        line_->write(std::string(1, padpeer::kNak));
        lastChecked_.clear();
        return;
    }
    const std::string& text = frame.text;
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        messages_.push_back(text);
    }
    // A frame sent again because no ACK came is the same frame, not the next one.
    if (text != lastChecked_)
        for (const std::string& what : checks_.check(text)) violation(what);
    lastChecked_ = text;
    // During the restart window the frame gets neither an ACK nor a reply.
    if (arrived < silentUntil_) {
        say("silent (restarting): \"" + brief(text) + "\" not answered");
        return;
    }
    if (dropping_) {
        // Only the first block of a new download ends a drop, and that block is then handled
        // normally.
        if (!FileAssembly::isFirstBlock(text)) {
            say("line dropped: \"" + brief(text) + "\" not answered");
            return;
        }
        dropping_ = false;
    }
    // A drop starts on a later block of an active download once blocks() reports at least the
    // fault's block number. That block and everything after it go unanswered until a new download
    // begins.
    if (text.compare(0, 3, "62.") == 0 && !FileAssembly::isFirstBlock(text)) {
        std::lock_guard<std::mutex> guard(stateLock_);
        for (PadFault& fault : faults_) {
            if (fault.kind != PadFault::Kind::dropAfterBlock || fault.count <= 0) continue;
            if (!pad_.download().active() || pad_.download().blocks() < fault.block) continue;
            --fault.count;
            dropping_ = true;
            say("fault drop-after-block: line dropped after block " + std::to_string(fault.block) + " of " +
                printable(pad_.download().name()));
            return;
        }
    }
    // silent is tried before nak, so a frame matching both is ignored and only the silent count is
    // spent.
    if (takeFault(PadFault::Kind::silent, text)) {
        say("fault silent: \"" + brief(text) + "\" not answered");
        return;
    }
    if (takeFault(PadFault::Kind::nak, text)) {
        say("fault nak: \"" + brief(text) + "\" refused");
        pacer_.pace(frame.bytes.size() + 1, arrived);
        line_->write(std::string(1, padpeer::kNak));
        return;
    }

    acknowledge(frame, arrived);
    // After an ACK, the same text arriving again is a new message, so it must be checked again.
    lastChecked_.clear();
    PadAnswer answer;
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        answer = pad_.handle(text);
    }
    say(answer.log);
    // The pause comes before the replies, and the silent window starts only after the replies are
    // sent.
    if (answer.delayMs > 0) pacer_.pause(std::chrono::milliseconds(answer.delayMs));
    for (const std::string& reply : answer.replies) sendReply(reply, text);
    if (answer.silentMs > 0) silentUntil_ = Clock::now() + std::chrono::milliseconds(answer.silentMs);
}

void PadSimulator::sendReply(const std::string& text, const std::string& request) {
    // Each transmission may be corrupted afresh: corrupt-reply=2 sends two bad frames and, after
    // their NAKs, a good third one if kReplyTransmissions allows it.
    for (int transmission = 0; transmission < kReplyTransmissions && !stopping_; ++transmission) {
        std::string frame = padpeer::frameOf(text);
        const bool corrupted = takeFault(PadFault::Kind::corruptReply, request);
        if (corrupted) {
            frame = padpeer::withBadCheck(frame);
            say(std::string("fault ") + faultName(PadFault::Kind::corruptReply) + ": \"" + brief(text) +
                "\" sent with a wrong check byte");
        }
        pacer_.pace(frame.size(), Clock::now());
        if (!line_->write(frame)) return;
        // Waits kReplyAckWaitMs for one byte; if none comes, the reply is abandoned with a
        // violation.
        const std::optional<char> answer = line_->readByte(kReplyAckWaitMs);
        if (!answer) {
            violation("reply \"" + brief(text) + "\" not acknowledged within " + std::to_string(kReplyAckWaitMs) +
                      " ms");
            return;
        }
        if (*answer == padpeer::kAck) {
            if (corrupted) violation("reply \"" + brief(text) + "\" with a wrong check byte acknowledged (ACK)");
            return;
        }
        if (*answer != padpeer::kNak) {
            // The byte is put back so that readFrame sees it next, for example the STX of the
            // loader's new frame.
            line_->unread(*answer);
            if (*answer == padpeer::kStx) {
                violation("a new frame while the reply \"" + brief(text) + "\" awaited its acknowledgement");
            } else {
                char hex[8];
                std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned char>(*answer));
                violation("reply \"" + brief(text) + "\" answered with byte " + hex + ", neither ACK nor NAK");
            }
            return;
        }
        // A NAK leads to another transmission, whether or not the reply was corrupted.
        if (!corrupted) violation("reply \"" + brief(text) + "\" refused (NAK) although its check byte was right");
        else if (options_.verbose) say("reply \"" + brief(text) + "\" refused (NAK)");
    }
}

}  // namespace korvane::padsim
