/*
 * A loopback TLS server for tests, built on OpenSSL with memory BIOs. TlsTestServer binds and
 * listens at once, then on its own thread accepts one connection and runs the test's script
 * against a TlsServerSide. TlsServerSide feeds bytes received from the socket into its SSL
 * object's input BIO. It drains the output BIO only when a call flushes or seals, so a script can
 * hold back, bundle or replace records before sending them. Helpers give a port with no listener,
 * a listener that never accepts, a way to find the other end of a socket held in this process, and
 * a wait for a socket's receive queue to empty.
 */
#include "tests/server/TlsTestServer.h"

#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace korvane::test {

namespace {

// A fresh P-256 key and a self-signed certificate for it, made once per
// process; the second identity stands for a different server.
struct Identity {
    // Held for the whole process in the static table inside identity, so the pointer is shared by
    // every use.
    X509* certificate = nullptr;
    EVP_PKEY* key = nullptr;
};

// Index 0 gives the first identity; any other value gives the second.
const Identity& identity(int which) {
    // X.509 version values count from zero, so 2 means version 3. The certificate is valid from
    // one hour before creation to one day after. Its issuer is its own subject and it is signed
    // with its own key, so it is self-signed. A failed key or certificate allocation throws.
    static const auto make = [](const char* commonName, long serial) {
        Identity made;
        made.key = EVP_EC_gen("P-256");
        made.certificate = X509_new();
        if (made.key == nullptr || made.certificate == nullptr) throw std::runtime_error("cannot make a test key");
        X509_set_version(made.certificate, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(made.certificate), serial);
        X509_gmtime_adj(X509_getm_notBefore(made.certificate), -3600);
        X509_gmtime_adj(X509_getm_notAfter(made.certificate), 24 * 3600);
        X509_set_pubkey(made.certificate, made.key);
        X509_NAME* name = X509_get_subject_name(made.certificate);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1,
                                   -1, 0);
        X509_set_issuer_name(made.certificate, name);
        X509_sign(made.certificate, made.key, EVP_sha256());
        return made;
    };
    // A function-local static, so both identities are made once, on first use, even with several
    // threads.
    static const Identity identities[] = {make("loopback", 1), make("impostor", 2)};
    return identities[which == 0 ? 0 : 1];
}

// One server context for the whole test process, with the first identity.
SSL_CTX* serverContext() {
    // Security level 0 and the matching cipher list let the server negotiate the TLS 1.0 to 1.2
    // versions and old ciphers that the client accepts. A script can narrow this per connection
    // with limitVersion.
    static SSL_CTX* context = [] {
        SSL_CTX* made = SSL_CTX_new(TLS_server_method());
        SSL_CTX_set_security_level(made, 0);
        SSL_CTX_set_min_proto_version(made, TLS1_VERSION);
        SSL_CTX_set_max_proto_version(made, TLS1_2_VERSION);
        SSL_CTX_set_cipher_list(made, "DEFAULT:@SECLEVEL=0");
        if (SSL_CTX_use_certificate(made, identity(0).certificate) != 1 ||
            SSL_CTX_use_PrivateKey(made, identity(0).key) != 1)
            throw std::runtime_error("cannot load the test certificate");
        return made;
    }();
    return context;
}

// The socket was bound to port 0, so the kernel chose the port; this reads it back in host order.
uint16_t boundPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// IPv4 only. Both a bad address and a failed bind throw, with the system's error text.
int bindTo(const std::string& address) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = 0;
    if (fd < 0 || inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0)
        throw std::runtime_error("cannot bind a test socket on " + address + ": " + std::strerror(errno));
    return fd;
}

// True when poll reports any event before the timeout, a hangup included; false on timeout or when
// poll fails.
bool waitReadable(int fd, int timeoutMs) {
    pollfd watch{fd, POLLIN, 0};
    return ::poll(&watch, 1, timeoutMs) > 0;
}

// Takes every byte pending in a memory BIO. The result is empty when nothing is pending, and also
// when the read fails.
std::string drain(BIO* bio) {
    std::string bytes(BIO_ctrl_pending(bio), '\0');
    if (!bytes.empty()) {
        const int count = BIO_read(bio, bytes.data(), static_cast<int>(bytes.size()));
        bytes.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
    }
    return bytes;
}

// Where a load server message ends by its headers, or npos while incomplete.
std::size_t messageEnd(const std::string& data) {
    std::size_t position = 0;
    std::size_t length = 0;
    for (;;) {
        const std::size_t lineEnd = data.find('\n', position);
        if (lineEnd == std::string::npos) return std::string::npos;
        std::string line = data.substr(position, lineEnd - position);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        position = lineEnd + 1;
        if (line.empty()) break;
        std::string lower;
        for (char c : line) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower.rfind("content-length:", 0) == 0) length = std::stoul(line.substr(15));
    }
    return data.size() >= position + length ? position + length : std::string::npos;
}

}  // namespace

// After SSL_set_bio, the SSL object owns both memory BIOs and SSL_free releases them. The accept
// state makes this the server side. The app data points back here, so the static onInfo can find
// the object.
TlsServerSide::TlsServerSide(int fd) : fd_(fd) {
    ssl_ = SSL_new(serverContext());
    in_ = BIO_new(BIO_s_mem());
    out_ = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl_, in_, out_);
    SSL_set_accept_state(ssl_);
    SSL_set_app_data(ssl_, this);
    SSL_set_info_callback(ssl_, &TlsServerSide::onInfo);
}

TlsServerSide::~TlsServerSide() {
    SSL_free(ssl_);
    closeTcp();
}

// Called for every state change. Each finished handshake, renegotiations included, adds one to a
// counter that is read with load.
void TlsServerSide::onInfo(const ssl_st* ssl, int where, int) {
    if ((where & SSL_CB_HANDSHAKE_DONE) != 0)
        static_cast<TlsServerSide*>(SSL_get_app_data(const_cast<SSL*>(ssl)))->handshakes_++;
}

int TlsServerSide::handshakesCompleted() const { return handshakes_.load(); }

// One recv of up to 64 KiB is written into the engine's input. It returns false on timeout, on a
// closed socket or on an error.
bool TlsServerSide::readIntoEngine(int timeoutMs) {
    if (fd_ < 0 || !waitReadable(fd_, timeoutMs)) return false;
    char buffer[65536];
    const ssize_t count = ::recv(fd_, buffer, sizeof buffer, 0);
    if (count <= 0) return false;
    BIO_write(in_, buffer, static_cast<int>(count));
    return true;
}

// Sends whatever the engine has written since the last drain.
bool TlsServerSide::flush() { return sendRaw(drain(out_)); }

// Each handshake step that wants input first sends the flight just produced, then reads more; any
// other error fails. With heldFinalFlight given, the last flight is returned unsent, so the script
// chooses when or with what it leaves.
bool TlsServerSide::handshake(std::string* heldFinalFlight, int timeoutMs) {
    for (;;) {
        ERR_clear_error();
        const int result = SSL_do_handshake(ssl_);
        if (result == 1) {
            if (heldFinalFlight != nullptr) {
                *heldFinalFlight = drain(out_);
                return true;
            }
            return flush();
        }
        if (SSL_get_error(ssl_, result) != SSL_ERROR_WANT_READ) return false;
        if (!flush() || !readIntoEngine(timeoutMs)) return false;
    }
}

// Encrypts into records without sending them. Empty plaintext writes nothing and returns whatever
// output was already pending.
std::string TlsServerSide::seal(std::string_view plaintext) {
    if (!plaintext.empty()) SSL_write(ssl_, plaintext.data(), static_cast<int>(plaintext.size()));
    return drain(out_);
}

// Uppercase hex with a colon before every byte but the first. For SHA-256 that is 32 pairs, 95
// characters.
std::string TlsServerSide::certificateSha256(int which) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    X509_digest(identity(which).certificate, EVP_sha256(), digest, &length);
    std::string text;
    char pair[4];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof pair, i == 0 ? "%02X" : ":%02X", digest[i]);
        text += pair;
    }
    return text;
}

// With resumption on renegotiation and tickets off, the next handshake cannot resume a session, so
// the newly set chain is the one the client is shown.
bool TlsServerSide::presentChain(const std::string& chainFile, const std::string& keyFile) {
    SSL_set_options(ssl_, SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION | SSL_OP_NO_TICKET);
    // Another key type would leave the first identity in a slot of its own, still chosen.
    SSL_certs_clear(ssl_);
    return SSL_use_certificate_chain_file(ssl_, chainFile.c_str()) == 1 &&
           SSL_use_PrivateKey_file(ssl_, keyFile.c_str(), SSL_FILETYPE_PEM) == 1;
}

void TlsServerSide::presentCertificate(int which) {
    SSL_use_certificate(ssl_, identity(which).certificate);
    SSL_use_PrivateKey(ssl_, identity(which).key);
    // A resumed session would keep the old certificate.
    SSL_set_options(ssl_, SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION | SSL_OP_NO_TICKET);
}

// Queues a close_notify alert and returns it unsent.
std::string TlsServerSide::sealCloseNotify() {
    SSL_shutdown(ssl_);
    return drain(out_);
}

// Marks the connection for renegotiation; the handshake call writes the HelloRequest into the
// output, which is returned unsent.
std::string TlsServerSide::sealHelloRequest() {
    SSL_renegotiate(ssl_);
    SSL_do_handshake(ssl_);
    return drain(out_);
}

// Loops over partial sends. MSG_NOSIGNAL makes a closed peer give an error return instead of
// raising SIGPIPE.
bool TlsServerSide::sendRaw(std::string_view bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t count = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (count <= 0) return false;
        sent += static_cast<std::size_t>(count);
    }
    return true;
}

// Reads until at least count plaintext bytes are buffered. It flushes after every read because
// reading may answer a handshake, such as a renegotiation the client started. Surplus bytes stay
// in plain_.
bool TlsServerSide::fill(std::size_t count, int timeoutMs) {
    while (plain_.size() < count) {
        char buffer[16384];
        ERR_clear_error();
        const int result = SSL_read(ssl_, buffer, sizeof buffer);
        if (!flush()) return false;
        if (result > 0) {
            plain_.append(buffer, static_cast<std::size_t>(result));
            continue;
        }
        if (SSL_get_error(ssl_, result) != SSL_ERROR_WANT_READ || !readIntoEngine(timeoutMs)) return false;
    }
    return true;
}

// Returns exactly count bytes and keeps the rest for later calls.
std::optional<std::string> TlsServerSide::receivePlain(std::size_t count, int timeoutMs) {
    if (!fill(count, timeoutMs)) return std::nullopt;
    std::string taken = plain_.substr(0, count);
    plain_.erase(0, count);
    return taken;
}

// Asks for one byte more than is buffered each time, until messageEnd finds a whole message, then
// takes exactly that message.
std::optional<std::string> TlsServerSide::receiveMessage(int timeoutMs) {
    for (;;) {
        const std::size_t end = messageEnd(plain_);
        if (end != std::string::npos) return receivePlain(end, timeoutMs);
        if (!fill(plain_.size() + 1, timeoutMs)) return std::nullopt;
    }
}

// The same read loop as fill, stopping when the handshake counter reaches count. Data read
// meanwhile is kept in plain_.
bool TlsServerSide::awaitHandshakes(int count, int timeoutMs) {
    while (handshakes_.load() < count) {
        char buffer[16384];
        ERR_clear_error();
        const int result = SSL_read(ssl_, buffer, sizeof buffer);
        if (!flush()) return false;
        if (result > 0) {
            plain_.append(buffer, static_cast<std::size_t>(result));
            continue;
        }
        if (SSL_get_error(ssl_, result) != SSL_ERROR_WANT_READ || !readIntoEngine(timeoutMs)) return false;
    }
    return true;
}

// Plaintext read while waiting is discarded. It returns true only once the peer's close_notify is
// read.
bool TlsServerSide::awaitCloseNotify(int timeoutMs) {
    for (;;) {
        char buffer[16384];
        ERR_clear_error();
        const int result = SSL_read(ssl_, buffer, sizeof buffer);
        if (result > 0) continue;
        const int error = SSL_get_error(ssl_, result);
        if (error == SSL_ERROR_ZERO_RETURN) return true;
        if (error != SSL_ERROR_WANT_READ || !readIntoEngine(timeoutMs)) return false;
    }
}

// Setting both bounds pins this connection to one protocol version.
void TlsServerSide::limitVersion(int version) {
    SSL_set_min_proto_version(ssl_, version);
    SSL_set_max_proto_version(ssl_, version);
}

// Returns the bytes of one recv exactly as they arrive, bypassing the engine.
std::optional<std::string> TlsServerSide::receiveRaw(int timeoutMs) {
    if (fd_ < 0 || !waitReadable(fd_, timeoutMs)) return std::nullopt;
    char buffer[65536];
    const ssize_t count = ::recv(fd_, buffer, sizeof buffer, 0);
    if (count <= 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(count));
}

// One deadline covers every wait, and any data read is discarded. An orderly close or a reset
// counts as the peer closing.
bool TlsServerSide::awaitPeerClose(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (fd_ >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                 std::chrono::steady_clock::now());
        if (left.count() <= 0 || !waitReadable(fd_, static_cast<int>(left.count()))) return false;
        char buffer[4096];
        const ssize_t count = ::recv(fd_, buffer, sizeof buffer, 0);
        if (count == 0) return true;
        if (count < 0) return errno == ECONNRESET;
    }
    return false;
}

// Marks the descriptor closed, so a second call does nothing.
void TlsServerSide::closeTcp() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// Listening starts before the thread does, so port() is valid at once, and a client that connects
// before accept waits in the backlog of 4. The thread captures this, which is why the destructor
// joins it before closing the listener.
TlsTestServer::TlsTestServer(Script script, const std::string& address) {
    listener_ = bindTo(address);
    if (::listen(listener_, 4) != 0) throw std::runtime_error("cannot listen");
    port_ = boundPort(listener_);
    thread_ = std::thread([this, script = std::move(script)] {
        // A client has 20 seconds to connect; otherwise the test fails and no script runs.
        if (!waitReadable(listener_, 20000)) {
            ADD_FAILURE() << "no client connected to the test server";
            return;
        }
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            ADD_FAILURE() << "accept failed: " << std::strerror(errno);
            return;
        }
        // The scripts write in small pieces; they must leave at once.
        const int noDelay = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
        // The side lives until the script returns, and its destructor then closes the connection.
        TlsServerSide side(fd);
        script(side);
    });
}

// Joining first ensures the thread never uses a closed listener.
TlsTestServer::~TlsTestServer() {
    join();
    ::close(listener_);
}

void TlsTestServer::join() {
    if (thread_.joinable()) thread_.join();
}

// Bound but never listening: the port stays reserved, and connecting to it is refused.
RefusingPort::RefusingPort(const std::string& address) : fd_(bindTo(address)), port_(boundPort(fd_)) {}
RefusingPort::~RefusingPort() { ::close(fd_); }

// Listens but never accepts: connections complete in the kernel's backlog, but nothing ever
// answers them.
SilentListener::SilentListener(const std::string& address) : fd_(bindTo(address)) {
    if (::listen(fd_, 4) != 0) throw std::runtime_error("cannot listen");
    port_ = boundPort(fd_);
}
SilentListener::~SilentListener() { ::close(fd_); }

// For a connected socket, searches this process's open descriptors for the one whose local address
// equals the socket's peer, which is the other end when both ends live in this process. Names that
// are not numbers, and descriptors that are not sockets, are skipped. It returns -1 when there is
// no peer or no match.
int localPeerSocket(int fd) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return -1;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        int candidate = -1;
        try {
            candidate = std::stoi(entry.path().filename().string());
        } catch (...) {
            continue;
        }
        sockaddr_in local{};
        socklen_t localLength = sizeof local;
        if (candidate == fd || getsockname(candidate, reinterpret_cast<sockaddr*>(&local), &localLength) != 0)
            continue;
        if (local.sin_family == AF_INET && local.sin_port == peer.sin_port && local.sin_addr.s_addr == peer.sin_addr.s_addr)
            return candidate;
    }
    return -1;
}

// Returns true once FIONREAD reports zero bytes waiting to be read on fd. A failing ioctl counts
// as not drained.
bool awaitDrained(int fd, int timeoutMs) {
    return waitUntil(
        [fd] {
            int queued = -1;
            return ioctl(fd, FIONREAD, &queued) == 0 && queued == 0;
        },
        timeoutMs);
}

}  // namespace korvane::test
