/*
 * Drives identifyEquinox against a scripted PadPeer, one case per table row. The peer answers "T"
 * with the case's typeReply and the framed "F~MVY" request with its identity. "NAK" in either
 * field makes the peer refuse that frame instead of answering it. Each case checks the result, the
 * message and four DeviceInfo fields, and checks that no more than two frames reached the peer.
 */
#include "pad/EquinoxIdentify.h"

#include "pad/ControlChars.h"
#include "tests/pad/RbaPadRig.h"
#include "tools/padpeer/PadPeer.h"
#include "job/LoadJob.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

using padpeer::PadPeer;
using test::wire;
using Replies = std::vector<std::string>;

// In the first row, the expected oemId is the first twelve characters of the fourth field. Failure
// rows still expect the padModel already taken from a successful T reply, as in "F refused".
TEST(EquinoxIdentify, LetterVersionsAndOemOrTheFailureText) {
    const struct Case {
        const char* what;
        std::string typeReply;   // "NAK": the "T" frame is refused
        std::string identity;    // "NAK": the "F" frame is refused
        bool ok;
        std::string message;
        std::string padModel, appVersion, configVersion, oemId;
    } cases[] = {
        {"PCI2", "TH", "F0012~a~b~OEM-0123456789~MV0340", true, "", "H", "0012", "1234", "OEM-01234567"},
        {"PCI3", "TK53", "F2310~~~KVN~MV0100", true, "", "K", "2310", "2311", "KVN"},
        {"an L answer", "TL", "", false,
         "Model does not appear to be L5300 Expecting 'H' or 'K' received 'L' " + renderControlChars(buildFrame("TL")),
         "", "", "", ""},
        {"a reply whose position 2 is its ETX", "T", "", false,
         "Model does not appear to be L5300 Expecting 'H' or 'K' received '\x03' " +
             renderControlChars(buildFrame("T")),
         "", "", "", ""},
        {"T refused", "NAK", "", false, "Sending 'T' Command to device Failed.", "", "", "", ""},
        {"F refused", "TH", "NAK", false, "Sending 'F' Command to device Failed", "H", "", "", ""},
        // Positions 2-5 would take separators into the versions, and those split the load request's items.
        {"a first field of three digits", "TH", "F001~a~b~OEM-0123456789~MV0340", false,
         "Sending 'F' Command to device Failed", "H", "", "", ""},
        {"an empty first field", "TK53", "F~~~KVN~MV0100", false, "Sending 'F' Command to device Failed", "K", "",
         "", ""},
        {"a first field of four digits and no other", "TH", "F0012", true, "", "H", "0012", "12", ""},
    };
    // A fresh rig and peer for each case keep armed NAKs and received frames from carrying over to
    // the next case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::RbaPadRig rig;
        // The reply callback needs the peer to arm a NAK, but it is written before the peer
        // exists, so the pointer is filled in once the peer is built and before start().
        PadPeer* self = nullptr;
        PadPeer peer(rig.line.pad, [&](const std::string& text) -> Replies {
            if (text == "T") {
                // Arming the NAK while answering T makes the peer refuse the F frame that follows.
                if (c.identity == "NAK") self->nakNextFrames(1);
                return {c.typeReply};
            }
            if (text == wire("F~MVY")) return {wire(c.identity)};
            return {};
        });
        self = &peer;
        // Here the T frame itself is refused, so identify never gets as far as sending F.
        if (c.typeReply == "NAK") peer.nakNextFrames(1);
        peer.start();
        DeviceInfo device;
        std::string message;
        // `device` and `message` start empty, so each expected empty field shows what identify
        // left untouched for that case.
        EXPECT_EQ(identifyEquinox(rig.port, device, message), c.ok);
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(device.padModel, c.padModel);
        EXPECT_EQ(device.appVersion, c.appVersion);
        EXPECT_EQ(device.configVersion, c.configVersion);
        EXPECT_EQ(device.oemId, c.oemId);
        peer.stop();
        // One transmission each: exchange never sends a frame twice.
        EXPECT_LE(peer.framesReceived().size(), 2u);
    }
}

}  // namespace
}  // namespace korvane
