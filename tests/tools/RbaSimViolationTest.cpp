// The RBA pad simulator's strictness: a scripted client that frames every
// message itself sends right and wrong frames, and each deviation must come
// back as one "violation: " line, counted in the closing summary.
#include "tests/tools/PadSimHarness.h"
#include "tests/tools/ScriptedEquinoxClient.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <regex>

namespace korvane {
namespace {

using namespace std::string_literals;
using test::ScriptedEquinoxClient;

constexpr char kAck = ScriptedEquinoxClient::kAck;
constexpr char kNak = ScriptedEquinoxClient::kNak;
// FS separates a file name from its payload and one parameter triplet from the next; GS separates
// a triplet's group, index and value.
constexpr char kFs = 0x1C;
constexpr char kGs = 0x1D;

// A "62." block: type, "8", the sequence as two digits, "0000", the OGZ flag,
// "1", the file name and FS on a first block, then the payload as given.
std::string block(char type, int sequence, char flag, const std::string& name, const std::string& payload) {
    // number holds the two-digit sequence: 1 becomes "01". block('1', 1, '1', "A.K3Z", "abc")
    // gives "62.1801000011A.K3Z" FS "abc". An empty name makes a later block, with no name and no
    // FS.
    char number[8];
    std::snprintf(number, sizeof number, "%02d", sequence);
    return "62."s + type + "8" + number + "0000" + flag + "1" + (name.empty() ? "" : name + kFs) + payload;
}

// The payload bytes as they go on the wire: below 20 as FF and the byte plus 20, FF as FF FF.
std::string escaped(const std::string& data) {
    // A newline (0x0A) becomes FF 2A and 0xFF becomes FF FF, so each such byte takes two wire
    // bytes and every other byte takes one.
    std::string out;
    for (char c : data) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20) out += "\xFF"s + static_cast<char>(byte + 0x20);
        else if (byte == 0xFF) out += "\xFF\xFF"s;
        else out += c;
    }
    return out;
}

// The triplets are written as "group/index/value" and the slashes become GS: {"9/1/0", "9/2/1"}
// gives "60.9" GS "1" GS "0" FS "9" GS "2" GS "1". The size test puts FS only between triplets,
// never right after "60.".
std::string parameterList(const std::vector<std::string>& triplets) {
    std::string text = "60.";
    for (const std::string& triplet : triplets) {
        if (text.size() > 3) text += kFs;
        std::string part = triplet;
        for (char& c : part)
            if (c == '/') c = kGs;
        text += part;
    }
    return text;
}

// The simulator takes a "60." list only when it holds these triplets, all of them and in this
// order.
const std::vector<std::string> kFixedList = {"9/1/0", "9/2/1",  "9/4/0",    "9/5/9",  "9/6/0",  "9/7/0", "9/8/0",
                                             "9/12/250", "9/13/0", "9/14/1000", "9/15/1", "9/16/0", "7/1/3"};

// Each regex special character gets a backslash ("$&" is the whole match), so texts such as
// "\"07.\"" or "(NAK)" match literally.
std::string regexEscaped(const std::string& text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

class RbaSimViolations : public ::testing::Test {
protected:
    // The model and the zero restart and reboot times go first, so a "97." leaves no silent period
    // before the next case; the caller's options follow.
    void startWith(std::vector<std::string> args = {}) {
        args.insert(args.begin(), {"--model", "iPP350", "--restart-time", "0", "--reboot-time", "0"});
        sim = std::make_unique<test::PadSimProcess>(std::move(args));
        ASSERT_TRUE(sim->ready()) << sim->output() << sim->process->standardError();
        // The client opens the com1 symlink in the device folder directly rather than going
        // through a port number.
        ASSERT_TRUE(client.open(sim->devices.file("com1")));
    }
    // The summary is printed only on exit, so the log is read after the simulator has stopped.
    std::string stopped() {
        sim->process->signal(SIGTERM);
        EXPECT_EQ(sim->process->waitForExit(10000), 0);
        return sim->output();
    }
    // -1 when there is no summary, so any comparison with a count of violations fails then.
    static int violationsIn(const std::string& log) {
        std::smatch match;
        if (!std::regex_search(log, match, std::regex("summary: .*, violations: ([0-9]+)\n"))) return -1;
        return std::stoi(match[1]);
    }
    // As the loader's exchange does it: the frame, its ACK, the reply, ACK for the reply.
    std::string exchange(const std::string& text) {
        // The markers "<no ack>" and "<no reply>" show which step failed when the result is
        // compared.
        if (client.send(text) != kAck) return "<no ack>";
        const std::optional<std::string> reply = client.readFrame(3000);
        if (!reply) return "<no reply>";
        // Without this ACK the simulator would log the reply as not acknowledged within 3000 ms,
        // which is a violation.
        client.write(std::string(1, kAck));
        return ScriptedEquinoxClient::textOf(*reply);
    }
    // For messages the pad only acknowledges without a reply frame; only the first 20 characters
    // go into the message so a block's payload does not flood it.
    void sendAcked(const std::string& text) { EXPECT_EQ(client.send(text), kAck) << text.substr(0, 20); }

    std::unique_ptr<test::PadSimProcess> sim;
    ScriptedEquinoxClient client;
};

TEST_F(RbaSimViolations, ALoadAsTheLoaderSendsItHasNone) {
    startWith();
    EXPECT_EQ(exchange("07.").substr(0, 3), "07.");
    EXPECT_EQ(exchange("00.0000"), "00.0000");
    // The reply repeats group and index and ends with a GS.
    EXPECT_EQ(exchange("61.14"s + kGs + "05"), "61.214"s + kGs + "05" + kGs);
    EXPECT_EQ(exchange("60.14"s + kGs + "5" + kGs + "KORVANEIPP350"), "60.2");
    // The fixed list sent whole and in its order is answered like one set.
    EXPECT_EQ(exchange(parameterList(kFixedList)), "60.2");
    sendAcked("24.MSG.K3Z"s + kFs + "TPROMPTLINE1,File load in progress. Please wait...");
    EXPECT_EQ(exchange("29.00000810").substr(0, 3), "29.");
    // 5000 bytes with 50 that need an escape: 5050 on the wire, two blocks, the first ending one over.
    std::string data(5000, 'd');
    // A newline at data index 79, 159 and so on up to 3999: all 50 escapes fall in the first 4000
    // data bytes.
    for (int i = 0; i < 50; ++i) data[static_cast<std::size_t>(i) * 80 + 79] = '\n';
    const std::string wire = escaped(data);
    // The cut advances two over an FF so an escape pair is never split, and stops at the first
    // boundary at or past 4000. Here 3951 data bytes, 49 of them newlines, come to exactly 4000
    // wire bytes, and the last block carries the other 1050.
    std::size_t cut = 0;
    while (cut < 4000) cut += wire[cut] == '\xFF' ? 2 : 1;
    sendAcked(block('1', 1, '1', "FORMS.K3Z", wire.substr(0, cut)));
    EXPECT_EQ(exchange(block('3', 2, '1', "", wire.substr(cut))), "62.0");
    // A single type 0 block; flag '0' goes with the .OGZ name, and the payload's trailing 0xFF
    // goes out as FF FF.
    EXPECT_EQ(exchange(block('0', 1, '0', "RBA.OGZ", escaped("small\xFF"s))), "62.0");
    sendAcked("97.");
    const std::string log = stopped();
    // The simulator must undo the escapes, giving back the 5000 bytes that were sent.
    EXPECT_EQ(sim->files.read("FORMS.K3Z"), data);
    EXPECT_EQ(violationsIn(log), 0) << log;
}

TEST_F(RbaSimViolations, EachWrongFrameIsReportedAndCounted) {
    using Script = std::function<void(ScriptedEquinoxClient&)>;
    // A refused or unanswered frame ends the script; any reply within 300 ms is ACKed, so a reply
    // left unanswered never adds to the count.
    auto sending = [](std::string text) {
        return Script([text](ScriptedEquinoxClient& c) {
            if (c.send(text) != kAck) return;
            // Whatever the pad answers is acknowledged as the loader would.
            if (c.readFrame(300)) c.write(std::string(1, kAck));
        });
    };
    // sending is captured by value, so each Script can still run after this lambda and its caller
    // have returned.
    auto sendingAll = [&](std::vector<std::string> texts) {
        return Script([texts, sending](ScriptedEquinoxClient& c) {
            for (const std::string& text : texts) sending(text)(c);
        });
    };
    // Exactly one block size with no byte to escape, so a block carrying it is neither short nor
    // over.
    const std::string full(4000, 'f');
    // Each case gives extra simulator options, a script run on the open client, and the texts of
    // the violations it must cause; an empty list means the frames are correct.
    const struct Case {
        const char* what;
        std::vector<std::string> args;
        Script script;
        std::vector<std::string> violations;
    } cases[] = {
        {"identify with more", {}, sending("07.1"), {"message \"07.1\" where \"07.\" is due"}},
        {"reset cut short", {}, sending("00.000"), {"message \"00.000\" where \"00.0000\" is due"}},
        {"key check of another form", {}, sending("29.0000081"), {"where \"29.00000810\" is due"}},
        {"reboot with more", {}, sending("97.0"), {"message \"97.0\" where \"97.\" is due"}},
        {"a prompt of no load", {}, sending("24.MSG.K3Z"s + kFs + "TPROMPTLINE1,Hello there"),
         {"is none of the load's prompts"}},
        {"a prompt without its FS", {}, sending("24.MSG.K3ZTPROMPTLINE1,File load in progress. Please wait..."),
         {"is none of the load's prompts"}},
        {"a parameter read without an index", {}, sending("61.14"), {"is not \"61.\" group GS index"}},
        {"a parameter write without a value", {}, sending("60.14"s + kGs + "5"),
         {"is not \"60.\" group GS index GS value"}},
        {"the fixed list out of order", {},
         sending(parameterList({"9/2/1", "9/1/0", "9/4/0", "9/5/9", "9/6/0", "9/7/0", "9/8/0", "9/12/250", "9/13/0",
                                "9/14/1000", "9/15/1", "9/16/0", "7/1/3"})),
         {"is not the fixed list in its order"}},
        {"the fixed list short of one", {},
         sending(parameterList(std::vector<std::string>(kFixedList.begin(), kFixedList.end() - 1))),
         {"is not the fixed list in its order"}},
        {"an unknown message", {}, sending("55.1"), {"message \"55.1\" is none the loader sends"}},
        {"an OGZ name flagged as another file", {}, sending(block('0', 1, '1', "APP.OGZ", "x")),
         {"APP.OGZ block 1: OGZ flag \"1\" for a file named APP.OGZ"}},
        {"another file flagged as OGZ", {}, sending(block('0', 1, '0', "APP.Ogz", "x")),
         {"APP.Ogz block 1: OGZ flag \"0\" for a file named APP.Ogz"}},
        {"a first block with sequence 2", {}, sending(block('0', 2, '1', "A.K3Z", "x")),
         {"A.K3Z block 1: sequence 2 where 1 is due"}},
        {"a block skipping a sequence number", {},
         sendingAll({block('1', 1, '1', "A.K3Z", full), block('3', 3, '1', "", "x")}),
         {"A.K3Z block 2: sequence 3 where 2 is due"}},
        {"a short block followed by more data", {},
         sendingAll({block('1', 1, '1', "A.K3Z", "abc"), block('3', 2, '1', "", "de")}),
         {"A.K3Z block 1: 3 payload bytes, under the block size of 4000, in a block of type 1",
          "A.K3Z block 2: 2 payload bytes after a short block",
          "A.K3Z ended after 2 blocks where its 5 payload bytes make 1"}},
        // Every caller cuts blocks of 4000: a loader cutting them shorter must not pass.
        {"a short first block", {}, sending(block('1', 1, '1', "A.K3Z", "abc")),
         {"A.K3Z block 1: 3 payload bytes, under the block size of 4000, in a block of type 1"}},
        {"a short middle block", {},
         sendingAll({block('1', 1, '1', "A.K3Z", full), block('2', 2, '1', "", full.substr(1))}),
         {"A.K3Z block 2: 3999 payload bytes, under the block size of 4000, in a block of type 2"}},
        {"a full middle block ending in an escape", {},
         sendingAll({block('1', 1, '1', "A.K3Z", full), block('2', 2, '1', "", full.substr(2) + "\xFF\x21")}),
         {}},
        {"a payload over the block size", {}, sending(block('0', 1, '1', "A.K3Z", full + "g")),
         {"A.K3Z block 1: 4001 payload bytes, over the block size of 4000",
          "A.K3Z ended after 1 blocks where its 4001 payload bytes make 2"}},
        {"one block too many", {}, sendingAll({block('1', 1, '1', "A.K3Z", full), block('3', 2, '1', "", "")}),
         {"A.K3Z ended after 2 blocks where its 4000 payload bytes make 1"}},
        {"a raw control byte", {}, sending(block('0', 1, '1', "A.K3Z", "a\x01z")),
         {"A.K3Z block 1: byte 01 sent raw, not escaped"}},
        {"an escape that stands for nothing", {}, sending(block('0', 1, '1', "A.K3Z", "a\xFF\x50z")),
         {"A.K3Z block 1: escape FF 50 stands for no byte"}},
        {"a middle block with no file under way", {}, sending(block('2', 1, '1', "", "x")),
         {"block of type 2 without a first block"}},
        {"a malformed block header", {}, sending("62.0701000011A.K3Z"s + kFs + "x"),
         {"is not \"62.\" type \"8\" sequence \"0000\" flag \"1\""}},
        {"a first block without its name", {}, sending("62.0801000011abc"),
         {"first block \"62.0801000011\" without a file name and FS"}},
        {"a bad check byte",
         {},
         [](ScriptedEquinoxClient& c) {
             std::string frame = ScriptedEquinoxClient::frame("07.");
             // Flipping the low bit of the frame's last byte spoils the byte the simulator checks,
             // so the frame is refused with NAK.
             frame.back() = static_cast<char>(frame.back() ^ 1);
             c.write(frame);
             EXPECT_EQ(c.readByte(2000), kNak);
         },
         {"bad check byte on \"07.\": NAK"}},
        {"bytes outside a frame",
         {},
         [&](ScriptedEquinoxClient& c) {
             // The stray bytes come before a correct reset, so the reset itself must add no
             // violation.
             c.write("xy");
             sending("00.0000")(c);
         },
         {"2 bytes outside any frame: xy"}},
        {"an STX inside a frame", {}, sending("00.00\x02" "00"),
         {"an STX inside the frame", "where \"00.0000\" is due"}},
        {"a reply never acknowledged",
         {},
         [this](ScriptedEquinoxClient& c) {
             EXPECT_EQ(c.send("00.0000"), kAck);
             // The reply is read but not acknowledged.
             EXPECT_TRUE(c.readFrame(2000).has_value());
             // Awaited, not slept on: a busy machine may take the simulator past any fixed pause.
             EXPECT_TRUE(sim->saysSoon("not acknowledged within 3000 ms", 20000));
         },
         {"reply \"00.0000\" not acknowledged within 3000 ms"}},
        {"a new frame while a reply is outstanding",
         {},
         [&](ScriptedEquinoxClient& c) {
             // The reply is read, and a new frame then takes the place of its ACK; sending ACKs
             // the second reply, so no timeout is logged.
             EXPECT_EQ(c.send("00.0000"), kAck);
             EXPECT_TRUE(c.readFrame(2000).has_value());
             sending("00.0000")(c);
         },
         {"a new frame while the reply \"00.0000\" awaited its acknowledgement"}},
        {"a frame before the last was acknowledged",
         {},
         [this](ScriptedEquinoxClient& c) {
             // Both frames go out at once, so the second arrives before the first reply's ACK, and
             // the second reply is never acknowledged either.
             c.write(ScriptedEquinoxClient::frame("00.0000") + ScriptedEquinoxClient::frame("00.0000"));
             // The second reply's wait is the last of the three.
             EXPECT_TRUE(sim->saysSoon("not acknowledged within 3000 ms", 20000));
         },
         {"more bytes came before \"00.0000\" was acknowledged",
          "a new frame while the reply \"00.0000\" awaited its acknowledgement",
          "reply \"00.0000\" not acknowledged within 3000 ms"}},
        {"a good reply refused",
         {},
         [](ScriptedEquinoxClient& c) {
             EXPECT_EQ(c.send("00.0000"), kAck);
             EXPECT_TRUE(c.readFrame(2000).has_value());
             // The reply's check byte is right, but it is refused anyway; the simulator sends it
             // again and this time it is ACKed.
             c.write(std::string(1, kNak));
             EXPECT_TRUE(c.readFrame(2000).has_value()) << "sent again";
             c.write(std::string(1, kAck));
         },
         {"reply \"00.0000\" refused (NAK) although its check byte was right"}},
        {"a bad reply acknowledged",
         {"--fault", "corrupt-reply=1@00"},
         [](ScriptedEquinoxClient& c) {
             // "corrupt-reply=1@00" spoils the check byte of the first reply to "00.0000"; checks
             // confirms this before the reply is wrongly ACKed.
             EXPECT_EQ(c.send("00.0000"), kAck);
             const std::optional<std::string> frame = c.readFrame(2000);
             ASSERT_TRUE(frame.has_value());
             EXPECT_FALSE(ScriptedEquinoxClient::checks(*frame));
             c.write(std::string(1, kAck));
         },
         {"reply \"00.0000\" with a wrong check byte acknowledged (ACK)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case runs against a fresh simulator, so no case's violations are counted in the
        // next one.
        startWith(c.args);
        c.script(client);
        const std::string log = stopped();
        // Each expected text must appear on some "violation: " line, in any order.
        for (const std::string& violation : c.violations)
            EXPECT_TRUE(std::regex_search(log, std::regex("(^|\n)violation: [^\n]*" + regexEscaped(violation))))
                << violation << "\n" << log;
        // The count must equal the number of expected texts exactly, so any extra violation fails
        // the case.
        EXPECT_EQ(violationsIn(log), static_cast<int>(c.violations.size())) << log;
        // The client is closed so the next case's open reaches the new simulator's com1.
        client.close();
    }
}

}  // namespace
}  // namespace korvane
