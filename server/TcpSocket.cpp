/*
 * Opens a nonblocking TCP connection and receives from it by polling against millisecond budgets.
 * Connect first closes any earlier socket, resolves the host, starts the connect and polls every
 * millisecond, pumping window messages, until connected, refused or out of time; each failure
 * leaves its text as the last error text. Failures before a socket exists only set the text, and
 * the later ones also close through failConnect.
 */
#include "server/TcpSocket.h"

#include "platform/MessagePump.h"
#include "platform/Tick.h"
#include "server/FormatText.h"
#include "job/LoadJob.h"

#include <cstring>

namespace korvane {

namespace {

// The number the load protocol shows for a refused or timed-out connect, in
// place of an operating-system error.
constexpr int kConnectFailedCode = 3006;

constexpr char kContactingText[] = "Contacting Korvane load server";

std::string lookupFailedText(const std::string& hostName, int lookupError) {
    return formatText("DNS Lookup of '%s' Failed with Error %d.", hostName.c_str(), lookupError);
}

}  // namespace

bool TcpSocket::LookUp(const std::string& hostName, std::string& address, std::string& errorText) {
    uint32_t found = 0;
    const int lookupError = lookUpIpv4(hostName, found);
    if (lookupError != 0) {
        errorText = lookupFailedText(hostName, lookupError);
        return false;
    }
    unsigned char octets[4];
    // The address is in network order, so its first byte in memory is the first octet on any host.
    std::memcpy(octets, &found, sizeof octets);
    address = formatText("%u.%u.%u.%u", octets[0], octets[1], octets[2], octets[3]);
    return true;
}

void TcpSocket::postStatus(const std::string& text) const {
    // Without an owner the progress text is dropped.
    if (owner_ != nullptr) owner_->postStatus(text);
}

bool TcpSocket::failConnect(std::string text) {
    setLastErrorText(std::move(text));
    Close();
    return false;
}

bool TcpSocket::Connect(const std::string& hostName, uint16_t port, uint32_t timeoutMs) {
    Close();
    postStatus(kContactingText);
    // Without Winsock the start-up's own text is the reason, not the lookup's.
    if (!networkStarted_) return false;

    uint32_t address = 0;
    const int lookupError = lookUpIpv4(hostName, address);
    if (lookupError != 0) {
        setLastErrorText(lookupFailedText(hostName, lookupError));
        return false;
    }
    peerAddress_ = address;
    // Network byte order, whatever the host's.
    const unsigned char portBytes[2] = {static_cast<unsigned char>(port >> 8), static_cast<unsigned char>(port & 0xFFu)};
    std::memcpy(&peerPort_, portBytes, sizeof peerPort_);

    if (!createSocket()) {
        setLastErrorText("Socket Creation Failed");
        return false;
    }
    if (!setBlocking(false))
        return failConnect(formatText("Socket ioctl (No Block) Failed with Error %d", socketError_));

    const int started = startConnect();
    if (started > 0) {
        // Connected at once; the socket goes back to blocking mode without checking that call.
        setBlocking(true);
        return true;
    }
    if (started < 0) {
        // The text names the Winsock code it was written for; on Linux the numbers are errno.
        return failConnect(formatText("Got %d [0X%x] trying to Connect - Expected WSAEWOULDBLOCK", socketError_,
                                      static_cast<unsigned>(socketError_)));
    }

    const uint32_t start = tickCount();
    for (;;) {
        sleepMs(1);
        // Loads talk to the server from the user-interface thread too; its windows stay alive.
        pumpMessages();
        switch (pollConnect()) {
        case ConnectPoll::PollFailed:
            return failConnect(formatText("Socket Error Trying to Connect Error %d", socketError_));
        case ConnectPoll::Refused:
            return failConnect(formatText("Socket Error Trying to Connect Error %d", kConnectFailedCode));
        case ConnectPoll::Connected:
            if (!setBlocking(true))
                return failConnect(formatText("Socket ioctl (No Block) Failed with Error %d", socketError_));
            return true;
        case ConnectPoll::Pending:
            break;
        }
        // The time-out is checked after the poll, so a connect finishing in the last millisecond
        // still succeeds, and a zero budget still polls once.
        if (elapsedSince(start) > timeoutMs)
            return failConnect(formatText("Socket Error Trying to Connect Error %d", kConnectFailedCode));
    }
}

void TcpSocket::Close() {
    // Resetting socket_ makes a second Close do nothing.
    if (socket_ == kNoSocket) return;
    setBlocking(true);
    closeSocket();
    socket_ = kNoSocket;
}

int TcpSocket::ReceiveWithTimeout(void* buffer, std::size_t size, uint32_t timeoutMs) {
    if (socket_ == kNoSocket) return 0;
    // With no budget, data already waiting is still read; otherwise the loop below returns 0 at
    // once.
    if (timeoutMs == 0 && HasPendingData()) return receiveNow(buffer, size);

    const uint32_t start = tickCount();
    for (;;) {
        if (!IsAlive()) return 0;
        const uint32_t passed = elapsedSince(start);
        // The elapsed time is recomputed each pass, so a pause that ends early only loops again,
        // and the subtraction below cannot wrap.
        if (passed >= timeoutMs) return 0;
        pauseForData(timeoutMs - passed);
        pumpMessages();
        if (HasPendingData()) return receiveNow(buffer, size);
    }
}

}  // namespace korvane
