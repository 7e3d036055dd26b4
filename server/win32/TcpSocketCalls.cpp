// The socket calls on Windows: Winsock 2.2, WSAGetLastError as the error number.
#include "server/TcpSocket.h"

#include "server/FormatText.h"
#include "server/win32/ServerWin32Testing.h"
#include "platform/Tick.h"
#include "platform/win32/TickWin32.h"

#include <winsock2.h>
#include <windows.h>

#include <cstring>

namespace korvane {

namespace {

// This code goes into the error text that Send leaves, whatever Winsock reported. The Winsock
// number itself stays in socketError_.
constexpr int kSendFailedCode = 3003;
// Asks WSAStartup for Winsock version 2.2, the same value MAKEWORD(2, 2) gives.
constexpr WORD kWinsockVersion = 0x0202;

// Turns the stored integer back into a SOCKET. createSocket stores the reverse cast.
SOCKET handleOf(std::intptr_t socket) { return static_cast<SOCKET>(socket); }

// Zero lets the real WSAStartup run. Any other value, set through
// setWinsockStartFailureForTesting, is returned as the start-up's error.
int startFailureForTesting = 0;

// Returns 0 on success and the error otherwise. Callers call WSACleanup only after a 0, so each
// cleanup matches a start-up that succeeded.
int startWinsock() {
    if (startFailureForTesting != 0) return startFailureForTesting;
    WSADATA startup{};
    return WSAStartup(kWinsockVersion, &startup);
}

}  // namespace

void setWinsockStartFailureForTesting(int error) { startFailureForTesting = error; }

// networkStarted_ records whether this object holds one Winsock start-up, which the destructor
// then releases. For example, a forced failure of 3 leaves the text "Winsock Failed to Start Error
// 3".
TcpSocket::TcpSocket() {
    const int result = startWinsock();
    networkStarted_ = result == 0;
    if (!networkStarted_) setLastErrorText(formatText("Winsock Failed to Start Error %d", result));
}

// Close runs before WSACleanup, while this object's start-up still holds. A start-up that failed
// is never cleaned up.
TcpSocket::~TcpSocket() {
    Close();
    if (networkStarted_) WSACleanup();
}

// Returns 0 and fills in the IPv4 address in network order, or returns a Winsock error and leaves
// addressNetworkOrder untouched.
int TcpSocket::lookUpIpv4(const std::string& hostName, uint32_t& addressNetworkOrder) {
    // LookUp may run before any socket object has started Winsock; the
    // start-up is counted, so a nested pair costs nothing inside Connect.
    const int started = startWinsock();
    int result = 0;
    const hostent* entry = gethostbyname(hostName.c_str());
    if (entry == nullptr) {
        const int error = WSAGetLastError();
        // gethostbyname can fail without setting an error number. In that case WSAHOST_NOT_FOUND
        // is returned, so a failure never comes back as 0.
        result = error != 0 ? error : WSAHOST_NOT_FOUND;
    } else if (entry->h_addrtype != AF_INET || entry->h_length != 4 || entry->h_addr_list[0] == nullptr) {
        // A name that resolves only to another address family, or to no address at all, gives
        // WSANO_DATA.
        result = WSANO_DATA;
    } else {
        // Copies the first listed address's four bytes as they are, since they are already in
        // network order.
        std::memcpy(&addressNetworkOrder, entry->h_addr_list[0], sizeof addressNetworkOrder);
    }
    // A failed start-up is not undone. In that case the lookup above works only if Winsock was
    // started elsewhere in the process.
    if (started == 0) WSACleanup();
    return result;
}

// On failure socket_ keeps its old value and socketError_ holds the reason.
bool TcpSocket::createSocket() {
    const SOCKET created = ::socket(AF_INET, SOCK_STREAM, 0);
    if (created == INVALID_SOCKET) {
        socketError_ = WSAGetLastError();
        return false;
    }
    socket_ = static_cast<std::intptr_t>(created);
    return true;
}

// FIONBIO takes the opposite sense: 1 turns non-blocking mode on, so blocking=true passes 0.
bool TcpSocket::setBlocking(bool blocking) {
    u_long nonBlocking = blocking ? 0 : 1;
    if (ioctlsocket(handleOf(socket_), FIONBIO, &nonBlocking) == 0) return true;
    socketError_ = WSAGetLastError();
    return false;
}

// Returns 1 when the connect completes at once. Returns 0 when a non-blocking connect is under way
// (WSAEWOULDBLOCK) and pollConnect must follow, and -1 on any other error. peerPort_ and
// peerAddress_ go in unchanged, so they must already be in network order.
int TcpSocket::startConnect() {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = peerPort_;
    peer.sin_addr.s_addr = peerAddress_;
    if (::connect(handleOf(socket_), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0) return 1;
    socketError_ = WSAGetLastError();
    return socketError_ == WSAEWOULDBLOCK ? 0 : -1;
}

// Polls once without waiting, and Winsock ignores select's first argument. Writable is checked
// first and means the connect finished; the exception set means it failed; neither means it is
// still pending.
TcpSocket::ConnectPoll TcpSocket::pollConnect() {
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(handleOf(socket_), &writable);
    FD_SET(handleOf(socket_), &failed);
    timeval noWait{0, 0};
    if (select(0, nullptr, &writable, &failed, &noWait) == SOCKET_ERROR) {
        socketError_ = WSAGetLastError();
        return ConnectPoll::PollFailed;
    }
    if (FD_ISSET(handleOf(socket_), &writable)) return ConnectPoll::Connected;
    // A refused connect shows in the exception set.
    if (FD_ISSET(handleOf(socket_), &failed)) return ConnectPoll::Refused;
    return ConnectPoll::Pending;
}

// Shuts down both directions before closing. socket_ itself is not reset here.
void TcpSocket::closeSocket() {
    shutdown(handleOf(socket_), SD_BOTH);
    closesocket(handleOf(socket_));
}

// True only when a socket is open and FIONREAD reports at least one byte waiting. A failed ioctl
// counts as no data.
bool TcpSocket::HasPendingData() {
    if (socket_ == kNoSocket) return false;
    u_long available = 0;
    return ioctlsocket(handleOf(socket_), FIONREAD, &available) == 0 && available > 0;
}

// Decides liveness in two steps: a zero-wait select for readability, then a one-byte peek. select
// errors other than the three listed fall through to the peek.
bool TcpSocket::IsAlive() {
    if (socket_ == kNoSocket) return false;
    const SOCKET handle = handleOf(socket_);
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(handle, &readable);
    timeval noWait{0, 0};
    const int ready = select(0, &readable, nullptr, nullptr, &noWait);
    if (ready == SOCKET_ERROR) {
        const int error = WSAGetLastError();
        if (error == WSAENOTSOCK || error == WSAENETDOWN || error == WSANOTINITIALISED) return false;
    }
    // After any other select error, ready is SOCKET_ERROR (-1), so wasReadable is false.
    const bool wasReadable = ready > 0 && FD_ISSET(handle, &readable);

    // The peek must not block on an idle connection, so the socket is non-blocking just for it.
    // The peek's error is read before setBlocking(true), which could change WSAGetLastError.
    setBlocking(false);
    char peeked = 0;
    int count = recv(handle, &peeked, 1, MSG_PEEK);
    const int peekError = count == SOCKET_ERROR ? WSAGetLastError() : 0;
    setBlocking(true);
    if (count == SOCKET_ERROR) {
        switch (peekError) {
        case WSAEINTR:
        case WSAEFAULT:
        case WSAEINVAL:
        case WSAENOTSOCK:
        case WSAEMSGSIZE:
        case WSAEOPNOTSUPP:
        case WSAENETDOWN:
        case WSAENETRESET:
        case WSAECONNABORTED:
        case WSAEISCONN:
        case WSAESHUTDOWN:
        case WSAETIMEDOUT:
        case WSAECONNRESET:
            return false;
        // A blocking call already in progress counts as alive.
        case WSAEINPROGRESS:
            return true;
        case WSAEWOULDBLOCK:
            // This is treated as an empty peek, so the final rule decides. Unlisted errors leave
            // count at -1, which is non-zero and so counts as alive.
            count = 0;
            break;
        default:
            break;
        }
    }
    // Readable yet nothing to read is an orderly close.
    return count != 0 || !wasReadable;
}

// Waits up to leftMs for data or a close on the socket. If the event cannot be set up, it sleeps 1
// ms instead, so a loop around it does not spin.
void TcpSocket::pauseForData(uint32_t leftMs) {
    // One event per thread, made once: a wait per block must cost no more.
    thread_local const WSAEVENT arrived = WSACreateEvent();
    const SOCKET handle = handleOf(socket_);
    // The reset stops a signal left from an earlier wait on this thread from ending this wait at
    // once.
    WSAResetEvent(arrived);
    // Set at once when data or the close is already there.
    if (arrived == WSA_INVALID_EVENT || WSAEventSelect(handle, arrived, FD_READ | FD_CLOSE) != 0) {
        sleepMs(1);
        return;
    }
    waitForEvent(arrived, leftMs);
    // The event selection must be cleared first, because Winsock refuses FIONBIO with WSAEINVAL
    // while one is active.
    WSAEventSelect(handle, nullptr, 0);
    // The selection left the socket non-blocking.
    setBlocking(true);
}

// Returns the number of bytes read, 0 when the peer has closed, or -1 with the reason in
// socketError_. size is cast to int, so it must fit in one.
int TcpSocket::receiveNow(void* buffer, std::size_t size) {
    const int count = recv(handleOf(socket_), static_cast<char*>(buffer), static_cast<int>(size), 0);
    if (count == SOCKET_ERROR) {
        socketError_ = WSAGetLastError();
        return -1;
    }
    return count;
}

// A length of 0 returns 0 without calling send. With no socket, WSAENOTSOCK is recorded without a
// call. A partial send returns its count, and nothing is resent.
long TcpSocket::Send(const void* data, std::size_t length) {
    if (length == 0) return 0;
    const int count = socket_ == kNoSocket
                          ? SOCKET_ERROR
                          : send(handleOf(socket_), static_cast<const char*>(data), static_cast<int>(length), 0);
    if (count == SOCKET_ERROR) {
        socketError_ = socket_ == kNoSocket ? WSAENOTSOCK : WSAGetLastError();
        // The text carries kSendFailedCode and not the Winsock number: "Socket Error Sending
        // 3003".
        setLastErrorText(formatText("Socket Error Sending %d", kSendFailedCode));
        return -1;
    }
    return count;
}

}  // namespace korvane
