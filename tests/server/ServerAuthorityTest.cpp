// The site's authorities at the secure channel: the chain, the dates and the
// host name judged in the handshake and again in every renegotiation, against
// certificates made by the openssl program.
#include "server/SecureChannel.h"

#include "tests/server/TlsTestServer.h"
#include "tests/support/TestPki.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace korvane {
namespace {

using test::TlsServerSide;
using test::TlsTestServer;

// Shares one test PKI across the suite. Each test skips, with the PKI's reason, when the PKI could
// not be built.
class ServerAuthorityTest : public ::testing::Test {
protected:
    // The process-wide security interface is initialised once, before any channel in the suite
    // opens.
    static void SetUpTestSuite() {
        ASSERT_TRUE(SecurityInterface::processWide().Initialise());
        pki = std::make_unique<test::TestPki>();
    }
    static void TearDownTestSuite() { pki.reset(); }
    void SetUp() override {
        if (!pki->ready()) GTEST_SKIP() << pki->why();
    }

    // Names the site's authorities file in the policy and also carries its PEM text, read in
    // 4096-byte pieces. A file that cannot be opened leaves the text empty without failing here.
    static ServerCertificatePolicy siteFile(const std::string& name) {
        ServerCertificatePolicy policy;
        policy.authorities = ServerAuthorities::siteFile;
        policy.authoritiesFile = pki->file(name);
        std::FILE* file = std::fopen(policy.authoritiesFile.c_str(), "rb");
        char buffer[4096];
        for (std::size_t n; file != nullptr && (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
            policy.authoritiesPem.append(buffer, n);
        if (file != nullptr) std::fclose(file);
        return policy;
    }

    // A server that shows `chain` and expects the client to finish the handshake (or not).
    static TlsTestServer::Script showing(const std::string& chain, bool accepted) {
        // The script captures by value because it runs on the server's thread after showing has
        // returned.
        return [chain, accepted](TlsServerSide& side) {
            ASSERT_TRUE(side.presentChain(pki->file(chain), pki->file("server.key")));
            EXPECT_EQ(side.handshake(), accepted);
            if (accepted) {
                EXPECT_EQ(side.receivePlain(5).value_or(""), "hello");
                side.awaitPeerClose();
            } else {
                // On refusal, the server side must not count a finished handshake, and no
                // application byte may arrive within 2000 ms.
                EXPECT_EQ(side.handshakesCompleted(), 0);
                EXPECT_FALSE(side.receivePlain(1, 2000)) << "no application data may follow";
            }
        };
    }

    // Static because it is made in SetUpTestSuite and used by the static helpers and the scripts.
    static std::unique_ptr<test::TestPki> pki;
};

std::unique_ptr<test::TestPki> ServerAuthorityTest::pki;

TEST_F(ServerAuthorityTest, AChainIssuedForTheHostPassesAndIsShownUpToTheAuthority) {
    // The same chain passes for both an IP literal and a DNS name, because the leaf names both.
    for (const char* host : {"127.0.0.1", "localhost"}) {
        TlsTestServer server(showing("good-chain.pem", true));
        SecureChannel channel;
        channel.setServerCertificatePolicy(siteFile("ca.pem"));
        ASSERT_TRUE(channel.Open(host, server.port(), 10000)) << host << ": " << channel.LastErrorText();
        const std::vector<CertificateFacts> chain = channel.serverCertificateChain();
        // The chain comes back as presented: leaf, intermediate, root.
        ASSERT_EQ(chain.size(), 3u);
        EXPECT_EQ(chain[0].subject, "CN=localhost, O=Korvane test");
        EXPECT_EQ(chain[0].issuer, "CN=Korvane Test Intermediate, O=Korvane test");
        EXPECT_EQ(chain[0].names, (std::vector<std::string>{"DNS:localhost", "IP:127.0.0.1"}));
        EXPECT_EQ(chain[0].notAfter, 4102358400) << "2099-12-31 00:00:00 UTC";
        EXPECT_EQ(chain[1].subject, "CN=Korvane Test Intermediate, O=Korvane test");
        EXPECT_EQ(chain[2].subject, "CN=Korvane Test Root, O=Korvane test");
        // The root is self-issued: its issuer equals its subject.
        EXPECT_EQ(chain[2].issuer, chain[2].subject);
        // On success, the passed-check text names the authorities file that was used.
        EXPECT_NE(channel.certificateCheckPassedText().find("site's authorities in " + pki->file("ca.pem")),
                  std::string::npos)
            << channel.certificateCheckPassedText();
        EXPECT_TRUE(channel.EncryptSend("hello", 5)) << channel.LastErrorText();
        channel.Disconnect();
        // Disconnect comes before join, so the server's awaitPeerClose sees the close and the
        // thread ends.
        server.join();
    }
}

TEST_F(ServerAuthorityTest, TheSystemsAuthoritiesAreOpensslsDefaultStore) {
    // OpenSSL's default store follows SSL_CERT_FILE, so the test's authority can stand in for the system's.
    const char* before = std::getenv("SSL_CERT_FILE");
    // A copy is kept because setenv may invalidate the pointer getenv returned.
    const std::string saved = before != nullptr ? before : "";
    ServerCertificatePolicy system;
    system.authorities = ServerAuthorities::system;
    for (const char* store : {"ca.pem", "other-ca.pem"}) {
        // Only ca.pem holds the test root. With other-ca.pem the store lacks it, and the open must
        // fail.
        const bool trusted = std::string(store) == "ca.pem";
        ::setenv("SSL_CERT_FILE", pki->file(store).c_str(), 1);
        TlsTestServer server(showing("good-chain.pem", trusted));
        SecureChannel channel;
        channel.setServerCertificatePolicy(system);
        // The whole verdict comes from the system store, so the same policy passes or fails
        // depending only on the variable.
        EXPECT_EQ(channel.Open("127.0.0.1", server.port(), 10000), trusted) << store << ": " << channel.LastErrorText();
        if (trusted) {
            EXPECT_TRUE(channel.EncryptSend("hello", 5));
        } else {
            EXPECT_EQ(channel.LastErrorText(),
                      "The load server's certificate is not trusted: its issuer \"CN=Korvane Test Root, O=Korvane "
                      "test\" is not among the system's trusted authorities (server-ca = system).");
        }
        channel.Disconnect();
        server.join();
    }
    // Restores or removes the variable, so later tests see the original store.
    if (before != nullptr)
        ::setenv("SSL_CERT_FILE", saved.c_str(), 1);
    else
        ::unsetenv("SSL_CERT_FILE");
}

// Each case fails for a different reason, and the message must name that reason exactly.
TEST_F(ServerAuthorityTest, EachRefusalSaysWhyBeforeAnythingIsSent) {
    const struct {
        const char* chain;
        const char* host;
        std::string reason;
    } cases[] = {
        {"other-host-chain.pem", "127.0.0.1",
         "The load server's certificate is not for host \"127.0.0.1\": it names DNS:elsewhere.example."},
        {"good-chain.pem", "127.0.0.2",
         "The load server's certificate is not for host \"127.0.0.2\": it names DNS:localhost, IP:127.0.0.1."},
        {"expired-chain.pem", "localhost",
         "The load server's certificate \"CN=localhost, O=Korvane test\" expired on 2021-01-01 00:00:00 UTC (valid "
         "from 2020-01-01 00:00:00 UTC to 2021-01-01 00:00:00 UTC)."},
        {"future-chain.pem", "localhost",
         "The load server's certificate \"CN=localhost, O=Korvane test\" is not valid until 2099-01-01 00:00:00 UTC "
         "(valid from 2099-01-01 00:00:00 UTC to 2099-12-31 00:00:00 UTC)."},
        {"self-signed-chain.pem", "localhost",
         "The load server's certificate is not trusted: \"CN=localhost, O=Korvane test\" is self-signed and not "
         "among the site's authorities in " + pki->file("ca.pem") + " (server-ca-file)."},
        {"other-ca-chain.pem", "localhost",
         "The load server's certificate is not trusted: its issuer \"CN=Another Authority, O=Korvane test\" is not "
         "among the site's authorities in " + pki->file("ca.pem") + " (server-ca-file)."},
    };
    for (const auto& c : cases) {
        // The server listens on every loopback address, so that a host the certificate does not name reaches it.
        TlsTestServer server(showing(c.chain, false), "0.0.0.0");
        SecureChannel channel;
        channel.setServerCertificatePolicy(siteFile("ca.pem"));
        // Every case is refused during Open, before any application data.
        EXPECT_FALSE(channel.Open(c.host, server.port(), 10000)) << c.chain;
        // certificateRefused tells a certificate verdict apart from other failures to open.
        EXPECT_TRUE(channel.certificateRefused()) << c.chain;
        EXPECT_EQ(channel.LastErrorText(), c.reason) << c.chain;
        // After a refusal, nothing can be sent on the channel.
        EXPECT_FALSE(channel.EncryptSend("x", 1));
        server.join();
    }
}

TEST_F(ServerAuthorityTest, PinAndAuthorityMustBothPass) {
    const std::string good = pki->fingerprint("good-chain.pem");
    const std::string other = pki->fingerprint("other-host-chain.pem");
    // Colon-separated hex of 32 bytes: 64 digits plus 31 colons gives 95 characters.
    ASSERT_EQ(good.size(), 95u);
    // The pins are given as bare hex digits, while the error message shows the colon form.
    const auto digits = [](std::string text) {
        std::erase(text, ':');
        return text;
    };
    for (const bool pinMatches : {true, false}) {
        ServerCertificatePolicy policy = siteFile("ca.pem");
        // The first pin never matches, so a pass shows that any listed pin is enough. When none
        // match, both pins are the other chain's, which is why the message lists it twice.
        policy.pins = {digits(other), digits(pinMatches ? good : other)};
        TlsTestServer server(showing("good-chain.pem", pinMatches));
        SecureChannel channel;
        channel.setServerCertificatePolicy(policy);
        // The chain passes the site's authorities in both rounds, so the pin alone decides the
        // outcome.
        EXPECT_EQ(channel.Open("localhost", server.port(), 10000), pinMatches) << channel.LastErrorText();
        if (pinMatches) {
            EXPECT_TRUE(channel.EncryptSend("hello", 5));
            EXPECT_NE(channel.certificateCheckPassedText().find("matches server-certificate-sha256"),
                      std::string::npos);
        } else {
            // The refusal message lists each expected pin and the received fingerprint.
            EXPECT_EQ(channel.LastErrorText(),
                      "The load server's certificate does not match the installation's pin: expected SHA-256 " +
                          other + " or SHA-256 " + other + ", received SHA-256 " + good + ".");
        }
        channel.Disconnect();
        server.join();
    }
}

TEST_F(ServerAuthorityTest, ARenegotiationToACertificateThatFailsTheCheckIsRefused) {
    // The server finishes a good handshake, then switches to a chain for another host. It sends
    // one data record and a HelloRequest together in a single write.
    TlsTestServer server([](TlsServerSide& side) {
        ASSERT_TRUE(side.presentChain(pki->file("good-chain.pem"), pki->file("server.key")));
        ASSERT_TRUE(side.handshake());
        ASSERT_TRUE(side.presentChain(pki->file("other-host-chain.pem"), pki->file("server.key")));
        // Sealed under the first session, so the client can still take this data before it meets
        // the renegotiation.
        std::string records = side.seal("before,");
        records += side.sealHelloRequest();
        side.sendRaw(records);
        EXPECT_FALSE(side.receivePlain(1)) << "the client must refuse the new certificate";
    });
    SecureChannel channel;
    channel.setServerCertificatePolicy(siteFile("ca.pem"));
    ASSERT_TRUE(channel.Open("127.0.0.1", server.port(), 10000)) << channel.LastErrorText();
    std::string text;
    // Starts at kDataAppended to enter the loop. There are up to four receives, and the loop stops
    // at the first result that is not appended data.
    int result = SecureChannel::kDataAppended;
    for (int call = 0; call < 4 && result == SecureChannel::kDataAppended; ++call) {
        std::size_t appended = 0;
        result = channel.ReceiveAndDecrypt(appended, text, 10000);
    }
    // The renegotiated certificate names only elsewhere.example, so the host check refuses it in
    // the middle of the session.
    EXPECT_EQ(result, SecureChannel::kRenegotiationFailed);
    // Data that arrived before the renegotiation is kept.
    EXPECT_EQ(text, "before,") << "nothing of the new session is taken";
    EXPECT_EQ(channel.LastErrorText(),
              "The load server's certificate is not for host \"127.0.0.1\": it names DNS:elsewhere.example.");
    channel.Disconnect();
    server.join();
}

}  // namespace
}  // namespace korvane
