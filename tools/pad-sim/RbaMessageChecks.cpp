/*
 * Checks each message text the loader sends to an RBA pad against the one form that is due, and
 * returns the deviations as readable sentences (an empty vector when the text passes). check()
 * picks the rule by the three-character message number: fixed messages must match exactly, prompts
 * must be one of the known load prompts, parameter reads and writes need digit fields, a full
 * parameter list must equal a list built once, and "62." blocks go to checkBlock(). checkBlock()
 * keeps per-file state between calls (name, block count, last sequence, payload total, whether a
 * short block was seen), so texts must be checked in the order the frames arrived.
 */
#include "tools/pad-sim/RbaMessageChecks.h"

#include "tools/pad-sim/SimulatedPad.h"

#include <cstdio>

namespace korvane::padsim {
namespace {

constexpr char kFs = 0x1C;
constexpr char kGs = 0x1D;
constexpr unsigned char kEscape = 0xFF;
// 3 for "62." + 1 type + 1 "8" + 2 sequence digits + 4 for "0000" + 1 flag + 1 "1" = 13.
constexpr std::size_t kHeaderLength = 13;  // "62." type "8" sequence "0000" flag "1"

// The prompts the load procedures show, as the pad is sent them after "24.MSG.K3Z" FS.
constexpr const char* kPrompts[] = {
    "TPROMPTLINE1,File load in progress. Please wait...",
    "TPROMPTLINE1,Config load in progress. Please wait...",
};

// The fixed parameter list, triplets group GS index GS value joined by FS.
const std::string& fixedParameterList() {
    // Built once, on the first call, by the lambda run in this function-local static's
    // initializer.
    static const std::string list = [] {
        const char* const triplets[][3] = {{"9", "1", "0"},  {"9", "2", "1"},    {"9", "4", "0"},   {"9", "5", "9"},
                                           {"9", "6", "0"},  {"9", "7", "0"},    {"9", "8", "0"},   {"9", "12", "250"},
                                           {"9", "13", "0"}, {"9", "14", "1000"}, {"9", "15", "1"}, {"9", "16", "0"},
                                           {"7", "1", "3"}};
        std::string text = "60.";
        for (const auto& triplet : triplets) {
            // The size passes 3 only once a triplet is in, so FS goes between triplets and never
            // before the first one.
            if (text.size() > 3) text += kFs;
            text += std::string(triplet[0]) + kGs + triplet[1] + kGs + triplet[2];
        }
        return text;
    }();
    return list;
}

// An empty field counts as no number.
bool isDigits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

bool isPrintable(std::string_view text) {
    for (char c : text)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

// Empty parts are kept, so "1" GS gives two parts, "1" and "", and a text without the separator
// gives one part; the callers count parts to catch a missing or extra field.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t end = text.find(separator);
        parts.push_back(text.substr(0, end));
        if (end == std::string_view::npos) return parts;
        text.remove_prefix(end + 1);
    }
}

std::string shown(std::string_view text) { return "\"" + printable(std::string(text), 60) + "\""; }

std::string hexByte(unsigned char byte) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02X", byte);
    return hex;
}

bool isOgzName(std::string_view name) {
    // Only these two exact casings count, so "a.Ogz" is not an OGZ name.
    return name.size() >= 3 && (name.substr(name.size() - 3) == "OGZ" || name.substr(name.size() - 3) == "ogz");
}

}  // namespace

std::vector<std::string> RbaMessageChecks::check(std::string_view text) {
    std::vector<std::string> violations;
    // A text shorter than three characters yields a shorter number that matches no branch, and it
    // is reported as unknown.
    const std::string_view number = text.substr(0, 3);
    auto exactly = [&](const char* expected) {
        if (text != expected) violations.push_back("message " + shown(text) + " where \"" + expected + "\" is due");
    };
    if (number == "07.") {
        exactly("07.");
    } else if (number == "00.") {
        exactly("00.0000");
    } else if (number == "29.") {
        exactly("29.00000810");
    } else if (number == "97.") {
        exactly("97.");
    } else if (number == "24.") {
        const std::string_view form = "24.MSG.K3Z";
        // The prompt is everything after the form and its one FS; a text too short for that leaves
        // an empty prompt, which matches none of kPrompts.
        const std::string_view prompt = text.size() > form.size() + 1 ? text.substr(form.size() + 1) : "";
        bool known = false;
        for (const char* each : kPrompts) known = known || prompt == each;
        if (text.substr(0, form.size()) != form || text.size() <= form.size() || text[form.size()] != kFs || !known)
            violations.push_back("prompt " + shown(text) + " is none of the load's prompts");
    } else if (number == "61.") {
        const auto parts = split(text.substr(3), kGs);
        if (parts.size() != 2 || !isDigits(parts[0]) || !isDigits(parts[1]))
            violations.push_back("parameter read " + shown(text) + " is not \"61.\" group GS index");
    } else if (number == "60.") {
        // An FS only appears in the full list, so it tells the list from a single "60." group GS
        // index GS value write.
        if (text.find(kFs) != std::string_view::npos) {
            if (text != fixedParameterList())
                violations.push_back("parameter list " + shown(text) + " is not the fixed list in its order");
        } else {
            const auto parts = split(text.substr(3), kGs);
            if (parts.size() != 3 || !isDigits(parts[0]) || !isDigits(parts[1]) || !isPrintable(parts[2]))
                violations.push_back("parameter write " + shown(text) + " is not \"60.\" group GS index GS value");
        }
    } else if (number == "62.") {
        checkBlock(text, violations);
    } else {
        violations.push_back("message " + shown(text) + " is none the loader sends");
    }
    return violations;
}

void RbaMessageChecks::checkBlock(std::string_view text, std::vector<std::string>& violations) {
    const bool wellFormed = text.size() >= kHeaderLength && text[3] >= '0' && text[3] <= '3' && text[4] == '8' &&
                            isDigits(text.substr(5, 2)) && text.substr(7, 4) == "0000" &&
                            (text[11] == '0' || text[11] == '1') && text[12] == '1';
    if (!wellFormed) {
        violations.push_back("block header " + shown(text.substr(0, kHeaderLength)) +
                             " is not \"62.\" type \"8\" sequence \"0000\" flag \"1\"");
        return;
    }
    const char type = text[3];
    // Two ASCII digits, checked above, e.g. "07" gives 7.
    const int sequence = (text[5] - '0') * 10 + (text[6] - '0');
    std::string_view payload = text.substr(kHeaderLength);
    // Types 0 and 1 open a file and types 0 and 3 close it, so type 0 is a one-block file and 1,
    // 2, 3 are first, middle and last.
    const bool first = type == '0' || type == '1';
    if (first) {
        const std::size_t end = payload.find(kFs);
        if (end == std::string_view::npos || end == 0) {
            violations.push_back("first block " + shown(text.substr(0, kHeaderLength)) + " without a file name and FS");
            // Cleared so that the blocks that follow are reported as lacking a first block instead
            // of being counted against a stale file.
            downloading_ = false;
            return;
        }
        downloading_ = true;
        fileName_ = std::string(payload.substr(0, end));
        blocks_ = 0;
        lastSequence_ = 0;
        escapedBytes_ = 0;
        dataEnded_ = false;
        // The name and its FS are not payload and are left out of the length checks.
        payload.remove_prefix(end + 1);
    } else if (!downloading_) {
        violations.push_back("block of type " + std::string(1, type) + " without a first block");
        return;
    }
    const int block = blocks_ + 1;
    const std::string where = printable(fileName_) + " block " + std::to_string(block);
    // Sequences run 1 to 99 and wrap: after 99 comes 99 % 99 + 1 = 1, and a new file, with
    // lastSequence_ reset to 0, must start at 1.
    const int expectedSequence = lastSequence_ % 99 + 1;
    if (sequence != expectedSequence)
        violations.push_back(where + ": sequence " + std::to_string(sequence) + " where " +
                             std::to_string(expectedSequence) + " is due");
    // A name ending in OGZ must carry flag '0', any other name '1'.
    const char expectedFlag = isOgzName(fileName_) ? '0' : '1';
    if (text[11] != expectedFlag)
        violations.push_back(where + ": OGZ flag \"" + std::string(1, text[11]) + "\" for a file named " +
                             printable(fileName_));

    bool endsInEscape = false;
    // A byte below 0x20 must travel as FF followed by a byte from 0x20 to 0x3F, and FF itself as
    // FF FF; endsInEscape ends up true only when the last two bytes form such a pair.
    for (std::size_t i = 0; i < payload.size(); ++i) {
        const auto byte = static_cast<unsigned char>(payload[i]);
        endsInEscape = false;
        if (byte < 0x20) {
            violations.push_back(where + ": byte " + hexByte(byte) + " sent raw, not escaped");
        } else if (byte == kEscape) {
            if (i + 1 == payload.size()) {
                violations.push_back(where + ": the payload ends inside an escape");
                break;
            }
            const auto escaped = static_cast<unsigned char>(payload[++i]);
            if (escaped != kEscape && (escaped < 0x20 || escaped >= 0x40))
                violations.push_back(where + ": escape FF " + hexByte(escaped) + " stands for no byte");
            endsInEscape = true;
        }
    }
    const std::size_t length = payload.size();
    // The length counts the bytes on the line, escapes included; one byte over the block size is
    // allowed only when the last unit is an escape pair, that is when the two-byte pair straddles
    // the cut.
    if (length > kBlockSize + 1 || (length == kBlockSize + 1 && !endsInEscape))
        violations.push_back(where + ": " + std::to_string(length) + " payload bytes, over the block size of " +
                             std::to_string(kBlockSize));
    // Only the block that ends a file may be short: every caller cuts the others at the block size.
    if ((type == '1' || type == '2') && length < kBlockSize)
        violations.push_back(where + ": " + std::to_string(length) + " payload bytes, under the block size of " +
                             std::to_string(kBlockSize) + ", in a block of type " + std::string(1, type));
    // After a short block has ended the data, any further block must be empty.
    if (dataEnded_ && length > 0)
        violations.push_back(where + ": " + std::to_string(length) + " payload bytes after a short block");
    if (length < kBlockSize) dataEnded_ = true;

    ++blocks_;
    lastSequence_ = sequence;
    escapedBytes_ += length;
    if (type == '0' || type == '3') {
        // The block count due is the payload total divided by the block size and rounded up, e.g.
        // 2.5 blocks' worth of bytes is due in 3 blocks.
        const std::size_t expectedBlocks = (escapedBytes_ + kBlockSize - 1) / kBlockSize;
        if (static_cast<std::size_t>(blocks_) != expectedBlocks)
            violations.push_back(printable(fileName_) + " ended after " + std::to_string(blocks_) + " blocks where its " +
                                 std::to_string(escapedBytes_) + " payload bytes make " +
                                 std::to_string(expectedBlocks));
        downloading_ = false;
    }
}

}  // namespace korvane::padsim
