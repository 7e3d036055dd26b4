/*
 * Plays the pad's side of a serial link on a pseudo-terminal, answering from a thread that start()
 * launches and that stop() or the destructor joins. run loops over readFrame and answerFrame.
 * readFrame collects STX-to-check-byte frames and hands "PL5"+FS chunks, whose raw data may
 * contain ETX, to readChunkFrame. answerFrame applies restart states and injected faults, passes
 * good frames to the SimulatedEquinox, acknowledges them, and has reply send the answers frame by
 * frame, waiting for ACK or NAK. Pad state, messages and violations sit under stateLock_, so the
 * public getters can run on other threads. A restart silences the line for a while, or unplugs it
 * and later plugs in a fresh pseudo-terminal; faults can instead keep it down or NAK every frame.
 */
#include "tools/pad-sim/EquinoxSimulator.h"

#include "platform/ComPortDevices.h"
#include "tools/pad-sim/SimulatedPad.h"
#include "tools/padpeer/PeerFrame.h"
#include "tools/padpeer/PortLink.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <sys/ioctl.h>

namespace korvane::padsim {
namespace {

constexpr uint32_t kLookMs = 20;    // short looks, so that stop() is answered quickly
constexpr uint32_t kQuietMs = 300;  // a frame whose length field cannot be trusted ends when the line goes quiet
constexpr char kFs = 0x1C;
constexpr size_t kChunkHeader = 6;   // flag and five digits
constexpr size_t kLongestName = 255; // past this without FS the header cannot be read
// readFrame compares the growing frame text with this prefix and switches to length-based reading
// once it matches.
const std::string kChunkStart = std::string("PL5") + kFs;

// The FS that ends the name is searched from offset 10: 4 bytes of "PL5"+FS plus the 6-byte
// header. Without that FS, the first 50 bytes are shown.
std::string brief(const std::string& text) {
    // A chunk is shown by its header only.
    if (text.compare(0, 4, kChunkStart) == 0) {
        const size_t nameEnd = text.find(kFs, 10);
        return printable(text.substr(0, nameEnd == std::string::npos ? 50 : nameEnd + 1), 70) + "...";
    }
    return printable(text, 70);
}

bool inScope(const PadFault& fault, const std::string& text) {
    // An empty scope matches every frame; otherwise the frame text must begin with the scope.
    return fault.scope.empty() || text.compare(0, fault.scope.size(), fault.scope) == 0;
}

// A reply as the loader reads it: one frame, or, longer than `size`, "HY"
// segments and a last "HN" one, each with a three-digit segment number.
std::vector<std::string> segmentsOf(const std::string& text, size_t size) {
    // With a size of 10, a 25-byte text becomes "HY001" plus bytes 0-9, "HY002" plus bytes 10-19
    // and "HN003" plus bytes 20-24. A size of 0 means no splitting. The number wraps modulo 1000
    // so it stays three digits.
    if (size == 0 || text.size() <= size) return {text};
    std::vector<std::string> segments;
    for (size_t at = 0; at < text.size(); at += size) {
        const bool last = at + size >= text.size();
        char header[32];
        std::snprintf(header, sizeof header, "%s%03zu", last ? "HN" : "HY", (segments.size() + 1) % 1000);
        segments.push_back(header + text.substr(at, size));
    }
    return segments;
}

bool allDigits(const std::string& text) {
    if (text.empty()) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

// faults_ is a copy of the configured faults, so their counts can run down without changing
// options_. pacer_ receives stopping_, which is declared before it and so is already constructed.
EquinoxSimulator::EquinoxSimulator(const PadSimOptions& options, Log log)
    : options_(options), log_(std::move(log)), pacer_(options.baud, stopping_), pad_(options),
      faults_(options.faults) {}

// Only stops and joins the thread; the owed violations and the summary are logged only by stop().
EquinoxSimulator::~EquinoxSimulator() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
}

bool EquinoxSimulator::start(std::string& error) {
    // A second call while the thread runs changes nothing.
    if (thread_.joinable()) return true;
    try {
        line_ = std::make_unique<padpeer::PtyPeer>();
        const std::string folder = options_.deviceDir.empty() ? comPortDeviceFolder() : options_.deviceDir;
        linkPath_ = link_.pointAt(folder, options_.port, line_->slavePath());
    } catch (const std::exception& failure) {
        error = failure.what();
        // After a failure, no pseudo-terminal is kept.
        line_.reset();
        return false;
    }
    {
        // devicePath() may be read from other threads, and replugLine changes this value.
        std::lock_guard<std::mutex> guard(stateLock_);
        devicePath_ = line_->slavePath();
    }
    say("pad ready on com" + std::to_string(options_.port) + " -> " + line_->slavePath());
    say("Equinox " + options_.model + ": answers \"T\" with \"" + printable(options_.typeLetter.value_or("")) + "\"" +
        (options_.segmentSize > 0 ? ", replies in segments of " + std::to_string(options_.segmentSize) + " bytes"
                                  : std::string()));
    // Cleared before the thread starts, so run's loop is entered.
    stopping_ = false;
    thread_ = std::thread([this] { run(); });
    return true;
}

void EquinoxSimulator::stop() {
    stopping_ = true;
    // The thread is joined first, so pad_ is no longer touched by it when finish() runs. The link
    // is released even on a repeated call or when the line was never opened.
    if (thread_.joinable()) thread_.join();
    link_.release();
    // stopped_ makes the second and later calls return before logging; without a line, nothing is
    // logged at all.
    if (stopped_ || !line_) return;
    stopped_ = true;
    std::vector<std::string> owed;
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        owed = pad_.finish();
    }
    // Runs after the lock is released, because violation() takes stateLock_ itself and std::mutex
    // is not recursive.
    for (const std::string& what : owed) violation(what);
    say(summary());
}

std::string EquinoxSimulator::devicePath() const {
    std::lock_guard<std::mutex> guard(stateLock_);
    return devicePath_;
}

bool EquinoxSimulator::hasFile(const std::string& name) const {
    std::lock_guard<std::mutex> guard(stateLock_);
    return pad_.hasFile(name);
}

std::string EquinoxSimulator::file(const std::string& name) const {
    std::lock_guard<std::mutex> guard(stateLock_);
    return pad_.file(name);
}

std::vector<std::string> EquinoxSimulator::fileNames() const {
    std::lock_guard<std::mutex> guard(stateLock_);
    return pad_.fileNames();
}

std::vector<std::string> EquinoxSimulator::arrivals() const {
    std::lock_guard<std::mutex> guard(stateLock_);
    return pad_.arrivals();
}

std::vector<std::string> EquinoxSimulator::messages() const {
    std::lock_guard<std::mutex> guard(stateLock_);
    return messages_;
}

std::vector<std::string> EquinoxSimulator::violations() const {
    std::lock_guard<std::mutex> guard(stateLock_);
    return violations_;
}

int EquinoxSimulator::violationCount() const {
    std::lock_guard<std::mutex> guard(stateLock_);
    return static_cast<int>(violations_.size());
}

std::string EquinoxSimulator::summary() const {
    std::lock_guard<std::mutex> guard(stateLock_);
    int files = 0;
    // Packing lists count as arrivals but not as received files.
    for (const std::string& name : pad_.arrivals())
        if (name != "PACKINGLIST") ++files;
    return "summary: " + std::to_string(messages_.size()) + " messages, " + std::to_string(pad_.transfers()) +
           " transfers, " + std::to_string(files) + " files received, violations: " +
           std::to_string(violations_.size());
}

void EquinoxSimulator::say(const std::string& line) {
    // Empty lines are dropped, and so is everything when no log callback was given.
    if (!line.empty() && log_) log_(line);
}

void EquinoxSimulator::violation(const std::string& what) {
    {
        // The lock covers only the push; the log callback runs without it.
        std::lock_guard<std::mutex> guard(stateLock_);
        violations_.push_back(what);
    }
    say("violation: " + what);
}

// down_ never clears. silentUntil_ starts at the clock's epoch, so the line is not ignored until a
// restart sets it.
bool EquinoxSimulator::lineIgnored() const { return down_ || Clock::now() < silentUntil_; }

const PadFault* EquinoxSimulator::takeFault(PadFault::Kind kind, const std::string& text) {
    // Takes the first fault, in list order, that matches the kind and scope and has count left; a
    // fault with count 2 strikes on its first two matching frames.
    for (PadFault& fault : faults_) {
        if (fault.kind != kind || fault.count <= 0 || !inScope(fault, text)) continue;
        --fault.count;
        return &fault;
    }
    return nullptr;
}

void EquinoxSimulator::noteStray() {
    if (stray_.empty()) return;
    // Bytes that arrive while the line is ignored are dropped without a violation.
    if (!lineIgnored())
        violation(std::to_string(stray_.size()) + " bytes outside any frame: " + printable(stray_, 60));
    stray_.clear();
}

void EquinoxSimulator::run() {
    while (!stopping_) {
        if (!line_->plugged()) {
            // Unplugged with no replug time means a stay-down unplug, so the thread ends.
            if (!replugAt_) return;  // gone for good
            if (Clock::now() < *replugAt_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            replugAt_.reset();
            if (!replugLine()) return;
        }
        // readFrame returns after 20 ms of silence, so stopping_ is checked again at that rate.
        const std::optional<LineFrame> frame = readFrame();
        if (frame) answerFrame(*frame, Clock::now());
    }
}

void EquinoxSimulator::unplugLine() {
    // The device is gone at once: the link points to nothing, as a link to an
    // unplugged USB device does, so the loader can no longer open it.
    std::error_code error;
    // The link is pointed at a path that does not exist.
    link_.repoint(linkPath_ + ".unplugged", error);
    if (error) say("cannot unplug the com" + std::to_string(options_.port) + " link: " + error.message());
    // The acknowledgement just sent is on the wire: let the loader take it
    // first. The terminal layer may take a moment to queue it on the
    // loader's side, so it is awaited there before it is awaited gone.
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(300);
    bool queued = false;
    int unread = 0;
    // For up to 300 ms, this watches how many bytes wait on the loader's side: first until some
    // are queued, then until they are gone. If nothing is ever seen queued, the whole 300 ms
    // passes; an ioctl failure ends the wait.
    while (Clock::now() < until && ::ioctl(line_->slaveDescriptor(), FIONREAD, &unread) == 0) {
        if (unread > 0) queued = true;
        else if (queued) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    line_->unplug();
    // Partial stray bytes from the old line are dropped rather than reported.
    stray_.clear();
}

bool EquinoxSimulator::replugLine() {
    try {
        // The new pseudo-terminal is linked before it replaces line_. On failure, the old
        // unplugged line stays, and run returns.
        auto fresh = std::make_unique<padpeer::PtyPeer>();
        const std::string folder = options_.deviceDir.empty() ? comPortDeviceFolder() : options_.deviceDir;
        link_.pointAt(folder, options_.port, fresh->slavePath());
        line_ = std::move(fresh);
    } catch (const std::exception& failure) {
        say(std::string("cannot come back from the restart: ") + failure.what());
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        devicePath_ = line_->slavePath();
    }
    say("back from the restart: pad ready on com" + std::to_string(options_.port) + " -> " + line_->slavePath());
    return true;
}

std::optional<EquinoxSimulator::LineFrame> EquinoxSimulator::readFrame() {
    for (;;) {
        const std::optional<char> byte = line_->readByte(kLookMs);
        // Silence before any STX ends the look, after reporting the stray bytes gathered so far.
        if (!byte) {
            noteStray();
            return std::nullopt;
        }
        if (*byte == padpeer::kStx) break;
        stray_ += *byte;
        // Without this check, a steady stream of non-STX bytes would keep stop() waiting.
        if (stopping_) return std::nullopt;
    }
    noteStray();
    LineFrame frame;
    frame.bytes = std::string(1, padpeer::kStx);
    for (;;) {
        const std::optional<char> byte = line_->readByte(kByteGapMs);
        // A gap of kByteGapMs returns the frame incomplete, and answerFrame NAKs it.
        if (!byte) return frame;
        frame.bytes += *byte;
        if (*byte == padpeer::kEtx) {
            const std::optional<char> check = line_->readByte(kByteGapMs);
            if (!check) return frame;
            frame.bytes += *check;
            frame.complete = true;
            frame.goodCheck = padpeer::isGoodFrame(frame.bytes);
            return frame;
        }
        frame.text += *byte;
        // Checked after every byte, so the chunk path takes over at "PL5"+FS, before the data can
        // reach an ETX.
        if (frame.text == kChunkStart) {
            readChunkFrame(frame);
            return frame;
        }
    }
}

// The chunk's data is raw, ETX included: its length field says where the
// frame ends. When that field is no number, or no ETX stands where it points,
// the frame is taken to end where the line goes quiet (the loader then waits
// for the acknowledgement).
void EquinoxSimulator::readChunkFrame(LineFrame& frame) {
    const std::string head = line_->read(kChunkHeader, kByteGapMs);
    frame.bytes += head;
    frame.text += head;
    // Too short a header leaves the frame incomplete.
    if (head.size() < kChunkHeader) return;
    for (;;) {
        const std::optional<char> byte = line_->readByte(kByteGapMs);
        if (!byte) return;
        frame.bytes += *byte;
        if (*byte == kFs) {
            frame.text += *byte;
            break;
        }
        if (*byte == padpeer::kEtx) {
            // A chunk without the FS after its name, short enough to end here.
            const std::optional<char> check = line_->readByte(kByteGapMs);
            if (!check) return;
            frame.bytes += *check;
            frame.complete = true;
            frame.goodCheck = padpeer::isGoodFrame(frame.bytes);
            return;
        }
        frame.text += *byte;
        // 4 + 6 + 255 = 265 bytes of text without an FS: the name cannot be told apart, so the
        // frame ends by quiet.
        if (frame.text.size() > kChunkStart.size() + kChunkHeader + kLongestName) {
            finishByQuiet(frame);
            return;
        }
    }
    const std::string lengthText = head.substr(1);
    if (!allDigits(lengthText)) {
        finishByQuiet(frame);
        return;
    }
    // A length field of "00012" gives 14 bytes: 12 of data, then ETX and the check byte.
    const size_t wanted = std::stoul(lengthText) + 2;  // the data, ETX and the check byte
    std::string rest;
    while (rest.size() < wanted) {
        const std::string piece = line_->read(std::min<size_t>(wanted - rest.size(), 4096), kByteGapMs);
        // An empty piece means the gap ran out; the short result then fails the test below.
        if (piece.empty()) break;
        rest += piece;
    }
    frame.bytes += rest;
    // The length is trusted only when an ETX stands just after the data; the text takes the data
    // without ETX and check byte.
    if (rest.size() == wanted && rest[wanted - 2] == padpeer::kEtx) {
        frame.text.append(rest, 0, wanted - 2);
        frame.complete = true;
        frame.goodCheck = padpeer::isGoodFrame(frame.bytes);
        return;
    }
    finishByQuiet(frame);
}

void EquinoxSimulator::finishByQuiet(LineFrame& frame) {
    frame.bytes += line_->readUntilQuiet(kQuietMs);
    const size_t size = frame.bytes.size();
    // With STX 'A' 'B' ETX and a check byte, the size is 5: ETX is second to last, and the text is
    // "AB" (5 - 3 bytes). When incomplete, the text is everything after STX.
    frame.complete = size >= 3 && frame.bytes[size - 2] == padpeer::kEtx;
    frame.text = frame.bytes.substr(1, frame.complete ? size - 3 : std::string::npos);
    frame.goodCheck = frame.complete && padpeer::isGoodFrame(frame.bytes);
}

void EquinoxSimulator::answerFrame(const LineFrame& frame, Clock::time_point arrived) {
    ++framesReceived_;
    frameBytesReceived_ += static_cast<long long>(frame.bytes.size());
    const bool good = frame.complete && frame.goodCheck;
    if (good) {
        std::lock_guard<std::mutex> guard(stateLock_);
        // Good frames are recorded even when they then go unanswered because the line is ignored,
        // refusing or faulted.
        messages_.push_back(frame.text);
    }
    if (lineIgnored()) {
        say(std::string(down_ ? "down (fault stay-down)" : "silent (restarting)") + ": \"" + brief(frame.text) +
            "\" not answered");
        return;
    }
    if (refusing_) {
        say("refusing (fault refuse-after-restart): \"" + brief(frame.text) + "\" NAKed");
        pacer_.pace(frame.bytes.size() + 1, arrived);
        line_->write(std::string(1, padpeer::kNak));
        return;
    }
    if (!good) {
        violation(frame.complete ? "bad check byte on \"" + brief(frame.text) + "\": NAK"
                                 : "frame cut short after " + std::to_string(frame.bytes.size()) + " bytes (\"" +
                                       brief(frame.text) + "\"): NAK");
        refuse(frame, arrived, true);
        return;
    }
    const std::string& text = frame.text;
    // refusals_ counts refusals in a row of this same chunk; two or more means this is at least
    // its third transmission.
    if (text.compare(0, kChunkStart.size(), kChunkStart) == 0 && text == refusedChunk_ && refusals_ >= 2)
        violation("chunk \"" + brief(text) + "\" transmitted a third time; the loader sends a frame twice at most");
    // Silent and NAK faults are checked in that order before the pad sees the frame. Either one
    // counts as a refusal for the tracking of retransmissions.
    if (takeFault(PadFault::Kind::silent, text)) {
        {
            std::lock_guard<std::mutex> guard(stateLock_);
            pad_.noteFault();
        }
        say("fault silent: \"" + brief(text) + "\" not answered");
        refuse(frame, arrived, false);
        return;
    }
    if (takeFault(PadFault::Kind::nak, text)) {
        {
            std::lock_guard<std::mutex> guard(stateLock_);
            pad_.noteFault();
        }
        say("fault nak: \"" + brief(text) + "\" refused");
        refuse(frame, arrived, true);
        return;
    }

    EquinoxAnswer answer;
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        answer = pad_.handle(text);
    }
    // The pad restarts before answering. The frame goes to the restarted pad again only if the
    // restart left the line answering, such as a silent restart of 0 ms; the silent and unplug
    // paths otherwise leave it unanswered.
    if (answer.againAfterRestart) {
        say(answer.log);
        for (const std::string& what : answer.violations) violation(what);
        restart();
        if (refusing_) {
            say("refusing (fault refuse-after-restart): \"" + brief(text) + "\" NAKed");
            pacer_.pace(frame.bytes.size() + 1, arrived);
            line_->write(std::string(1, padpeer::kNak));
            return;
        }
        if (lineIgnored() || !line_->plugged()) {
            const char* state = down_ ? "down (fault stay-down)"
                                : line_->plugged() ? "silent (restarting)"
                                                   : "unplugged (restarting)";
            say(std::string(state) + ": \"" + brief(text) + "\" not answered");
            return;
        }
        std::lock_guard<std::mutex> guard(stateLock_);
        answer = pad_.handle(text);
    }
    // The ACK goes out before any reply frame. A restart the answer asks for happens only after
    // all replies are sent.
    acknowledge(frame, arrived);
    say(answer.log);
    for (const std::string& what : answer.violations) violation(what);
    reply(answer, text);
    if (answer.restart) restart();
}

// The loader waits for each frame's acknowledgement before it sends anything more.
void EquinoxSimulator::acknowledge(const LineFrame& frame, Clock::time_point arrived) {
    // An acknowledgement ends any run of refusals.
    refusedChunk_.clear();
    refusals_ = 0;
    // Input already waiting before the ACK means the loader did not wait for it.
    if (line_->hasInput())
        violation("more bytes came before \"" + brief(frame.text) + "\" was acknowledged");
    pacer_.pace(frame.bytes.size() + 1, arrived);
    line_->write(std::string(1, padpeer::kAck));
}

// A NAK, or no answer at all: either way the loader may send the frame once more.
void EquinoxSimulator::refuse(const LineFrame& frame, Clock::time_point arrived, bool nak) {
    // Only chunk frames are tracked. Another frame resets the tracking: a chunk starts again at 1,
    // anything else leaves no chunk and 0. With nak false, the refusal is counted but nothing is
    // sent.
    if (frame.text == refusedChunk_) {
        ++refusals_;
    } else {
        refusedChunk_ = frame.text.compare(0, kChunkStart.size(), kChunkStart) == 0 ? frame.text : std::string();
        refusals_ = refusedChunk_.empty() ? 0 : 1;
    }
    if (!nak) return;
    pacer_.pace(frame.bytes.size() + 1, arrived);
    line_->write(std::string(1, padpeer::kNak));
}

void EquinoxSimulator::reply(const EquinoxAnswer& answer, const std::string& request) {
    // Only answers marked segmentable are split.
    const size_t segmentSize = answer.segmentable ? options_.segmentSize : 0;
    for (const std::string& text : answer.replies) {
        const std::vector<std::string> frames = segmentsOf(text, segmentSize);
        if (frames.size() > kMostSegments)
            say("reply \"" + brief(text) + "\" in " + std::to_string(frames.size()) +
                " segments: the loader reads only " + std::to_string(kMostSegments) + " frames of one reply");
        else if (frames.size() > 1 && options_.verbose)
            say("reply \"" + brief(text) + "\" in " + std::to_string(frames.size()) + " segments");
        for (size_t i = 0; i < frames.size(); ++i)
            if (!sendReplyFrame(frames[i], request, i < kMostSegments)) return;
    }
}

bool EquinoxSimulator::sendReplyFrame(const std::string& text, const std::string& request, bool awaited) {
    for (int transmission = 0; transmission < kReplyTransmissions && !stopping_; ++transmission) {
        // The frame is rebuilt and the fault checked on each transmission, so a corrupt-reply
        // fault with count 1 spoils only the first one.
        std::string frame = padpeer::frameOf(text);
        const bool corrupted = takeFault(PadFault::Kind::corruptReply, request);
        if (corrupted) {
            frame = padpeer::withBadCheck(frame);
            say("fault corrupt-reply: \"" + brief(text) + "\" sent with a wrong check byte");
        }
        pacer_.pace(frame.size(), Clock::now());
        if (!line_->write(frame)) return false;
        const std::optional<char> answer = line_->readByte(kReplyAckWaitMs);
        if (!answer) {
            const std::string what =
                "reply \"" + brief(text) + "\" not acknowledged within " + std::to_string(kReplyAckWaitMs) + " ms";
            if (awaited) violation(what);
            else say(what + ", as the loader has stopped reading");
            return false;
        }
        if (*answer == padpeer::kAck) {
            if (corrupted) violation("reply \"" + brief(text) + "\" with a wrong check byte acknowledged (ACK)");
            return true;
        }
        if (*answer != padpeer::kNak) {
            // The byte is pushed back so readFrame sees it, for example as the STX of the loader's
            // next frame.
            line_->unread(*answer);
            char hex[8];
            std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(*answer));
            violation("reply \"" + brief(text) + "\" answered with byte " + hex + ", neither ACK nor NAK");
            return false;
        }
        // A NAK is expected only for a corrupted frame; either way, the loop sends the frame
        // again.
        if (!corrupted) violation("reply \"" + brief(text) + "\" refused (NAK) although its check byte was right");
        else if (options_.verbose) say("reply \"" + brief(text) + "\" refused (NAK)");
    }
    // Reached when every transmission was NAKed, or when stopping began.
    return false;
}

void EquinoxSimulator::restart() {
    // Stay-down wins over refuse-after-restart, which wins over the unplug and silent restarts.
    // The empty text means only faults without a scope can strike here.
    if (const PadFault* fault = takeFault(PadFault::Kind::stayDown, "")) {
        down_ = true;
        if (fault->code == "unplug") {
            // The port can no longer be opened: the device and its link are gone.
            unplugLine();
            say("fault stay-down=unplug: restarting, and the line is gone for good");
            return;
        }
        say("fault stay-down: restarting, and never answering again");
        return;
    }
    if (takeFault(PadFault::Kind::refuseAfterRestart, "")) {
        refusing_ = true;
        say("fault refuse-after-restart: restarting, and refusing every frame from now on");
        return;
    }
    if (options_.restartUnplug) {
        unplugLine();
        // run polls until this time, then calls replugLine.
        replugAt_ = Clock::now() + std::chrono::milliseconds(options_.restartMs);
        say("restarting: the line is gone for " + std::to_string(options_.restartMs) + " ms");
        return;
    }
    // Until then lineIgnored is true: frames are recorded but not answered.
    silentUntil_ = Clock::now() + std::chrono::milliseconds(options_.restartMs);
    say("restarting: silent for " + std::to_string(options_.restartMs) + " ms");
}

}  // namespace korvane::padsim
