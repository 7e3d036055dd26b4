#include "pad/EquinoxIdentify.h"

#include "pad/ControlChars.h"
#include "pad/EquinoxMessages.h"
#include "pad/LinkCodes.h"
#include "pad/SerialPort.h"
#include "job/LoadJob.h"

#include <string_view>

namespace korvane {
namespace {

constexpr size_t kEquinoxVersionEnd = 6;  // STX, "F" and four characters

}  // namespace

bool identifyEquinox(SerialPort& port, DeviceInfo& deviceInfo, std::string& message) {
    std::string reply;
    if (port.exchange(buildFrame("T"), reply, kEquinoxTypeAckMs, kEquinoxTypeReplyMs) != kLinkSuccess) {
        message = kEquinoxTypeFailedText;
        return false;
    }
    const std::string letter = equinoxModelLetter(reply);
    if (letter != "H" && letter != "K") {
        message = "Model does not appear to be L5300 Expecting 'H' or 'K' received '" + letter + "' " +
                  renderControlChars(reply);
        return false;
    }
    deviceInfo.padModel = letter;

    const int result = port.exchange(buildFrame(std::string("F") + kFs + "MVY"), reply, kEquinoxIdentityAckMs,
                                     kEquinoxIdentityReplyMs);
    // The versions are read at positions 2-5 of the first field (STX counted):
    // a shorter field would put separators into them, which split the load
    // request's items.
    const size_t firstFieldEnd = reply.find_first_of(std::string_view("\x1c\x03", 2));
    if (result != kLinkSuccess || firstFieldEnd == std::string::npos || firstFieldEnd < kEquinoxVersionEnd) {
        message = kEquinoxIdentityFailedText;
        return false;
    }
    takeEquinoxIdentity(reply, deviceInfo);
    return true;
}

}  // namespace korvane
