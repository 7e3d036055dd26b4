// The Schannel secure channel against a real TLS server: the Linux peer
// tests/windows/peers/TlsScenarioPeer.cpp, whose ports file
// $KORVANE_TLS_PEER_PORTS names. The peer reports every byte it receives that
// deviates from what these tests send; server.run.sh fails on any.
#include "server/SecureChannel.h"
#include "server/SecurityInterface.h"
#include "server/win32/ServerWin32Testing.h"
#include "tests/windows/peers/TlsScenarios.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace korvane {
namespace {

namespace tls = test::tls;

constexpr char kLoopback[] = "127.0.0.1";

struct Peer {
    std::map<std::string, uint16_t> ports;
    std::string fingerprint;
};

const Peer& peer() {
    static const Peer loaded = [] {
        Peer read;
        const char* path = std::getenv("KORVANE_TLS_PEER_PORTS");
        std::ifstream file(path != nullptr ? path : "");
        std::string name, value;
        while (file >> name >> value) {
            if (name == "fingerprint") read.fingerprint = value;
            else read.ports[name] = static_cast<uint16_t>(std::stoul(value));
        }
        return read;
    }();
    return loaded;
}

// Wine's Schannel (GnuTLS underneath) differs from Windows' in two places
// these tests meet; each is named where it is met.
bool underWine() {
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

uint16_t portOf(const std::string& scenario) {
    const auto found = peer().ports.find(scenario);
    return found != peer().ports.end() ? found->second : 0;
}

class SecureChannelWin32Test : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(SecurityInterface::processWide().Initialise()); }

    void SetUp() override {
        ASSERT_FALSE(peer().ports.empty()) << "no TLS peer: set KORVANE_TLS_PEER_PORTS to its ports file";
    }

    static void open(SecureChannel& channel, const std::string& scenario) {
        ASSERT_NE(portOf(scenario), 0) << scenario;
        ASSERT_TRUE(channel.Open(kLoopback, portOf(scenario), 10000)) << scenario << ": " << channel.LastErrorText();
    }
};

// A library without the interface's entry point: the first start fails
// with the library loaded and no function table.
TEST(SecurityInterfaceWin32, SecondStartAfterAFailedOneFailsAgain) {
    setSecurityLibraryForTesting("kernel32.dll");
    {
        SecurityInterface security;
        EXPECT_FALSE(security.Initialise());
        EXPECT_FALSE(security.Initialise());
        EXPECT_FALSE(security.isReady());
        EXPECT_EQ(security.CredentialHandle(), nullptr);
    }
    setSecurityLibraryForTesting(nullptr);
}

TEST(TcpSocketWin32, FailedWinsockStartStaysTheReason) {
    setWinsockStartFailureForTesting(WSASYSNOTREADY);
    TcpSocket socket;
    const std::string expected = "Winsock Failed to Start Error 10091";
    EXPECT_EQ(socket.LastErrorText(), expected);
    EXPECT_FALSE(socket.Connect(kLoopback, 9, 1000));
    setWinsockStartFailureForTesting(0);
    EXPECT_EQ(socket.LastErrorText(), expected);
}

// The diagnosis looks names up before any socket object has started Winsock.
TEST(TcpSocketWin32, LookUpWorksWithoutASocketObject) {
    std::string address, error;
    EXPECT_TRUE(TcpSocket::LookUp("127.0.0.1", address, error)) << error;
    EXPECT_EQ(address, "127.0.0.1");
    EXPECT_FALSE(TcpSocket::LookUp("no-such-host.invalid", address, error));
    EXPECT_TRUE(error.starts_with("DNS Lookup of 'no-such-host.invalid' Failed with Error ")) << error;
    EXPECT_EQ(error.find("Error 10093."), std::string::npos) << "Winsock was not started: " << error;
}

TEST_F(SecureChannelWin32Test, ExchangesRecordsBothWaysAndEndsWithACloseNotificationAndOpensAgain) {
    SecureChannel channel;
    for (int opening = 1; opening <= 2; ++opening) {
        SCOPED_TRACE("opening " + std::to_string(opening));
        open(channel, "exchange");
        EXPECT_TRUE(channel.isConnected());
        EXPECT_EQ(channel.protocolVersion(), "TLSv1.2");
        EXPECT_FALSE(channel.cipherName().empty());
        EXPECT_EQ(channel.serverCertificateSha256(), peer().fingerprint);
        ASSERT_TRUE(channel.EncryptSend(tls::kClientGreeting, sizeof tls::kClientGreeting - 1))
            << channel.LastErrorText();
        std::string text = "kept:";
        std::size_t appended = 0;
        ASSERT_EQ(channel.ReceiveAndDecrypt(appended, text, 10000), SecureChannel::kDataAppended)
            << channel.LastErrorText();
        EXPECT_EQ(text, std::string("kept:") + tls::kServerGreeting);
        EXPECT_EQ(appended, sizeof tls::kServerGreeting - 1);
        channel.Disconnect();
        EXPECT_FALSE(channel.isConnected());
        EXPECT_FALSE(channel.isOpen());
        EXPECT_EQ(channel.serverCertificateSha256(), "") << "nothing to tell once closed";
    }
}

// One receive after the handshake, as the load operations make it.
struct ReceiveCase {
    const char* scenario;
    uint32_t timeoutMs;
    int result;
    std::string text;  // appended data, or the last error text on failure
};

class ReceiveCases : public SecureChannelWin32Test, public ::testing::WithParamInterface<ReceiveCase> {};

TEST_P(ReceiveCases, OneReceiveAfterTheHandshake) {
    const ReceiveCase& entry = GetParam();
    SecureChannel channel;
    open(channel, entry.scenario);
    std::string text;
    std::size_t appended = 0;
    const int result = channel.ReceiveAndDecrypt(appended, text, entry.timeoutMs);
    if (entry.result == SecureChannel::kSessionEnded && underWine() && result == SecureChannel::kDataAppended &&
        appended == 0) {
        channel.Disconnect();
        GTEST_SKIP() << "Wine 8's DecryptMessage answers a close_notify with SEC_E_OK and no data, "
                        "not SEC_I_CONTEXT_EXPIRED";
    }
    EXPECT_EQ(result, entry.result) << channel.LastErrorText();
    if (entry.result == SecureChannel::kDataAppended) {
        EXPECT_EQ(text, entry.text);
        EXPECT_EQ(appended, entry.text.size());
    } else {
        EXPECT_EQ(channel.LastErrorText(), entry.text);
        EXPECT_EQ(appended, 0u);
    }
    channel.Disconnect();
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, ReceiveCases,
    ::testing::Values(
        ReceiveCase{"last-flight-data", 10000, SecureChannel::kDataAppended, tls::kLastFlightData},
        ReceiveCase{"split-record", 10000, SecureChannel::kDataAppended, tls::splitRecordText()},
        ReceiveCase{"several-records", 10000, SecureChannel::kDataAppended,
                    std::string(tls::kSeveralRecords[0]) + tls::kSeveralRecords[1] + tls::kSeveralRecords[2]},
        ReceiveCase{"close-notify", 10000, SecureChannel::kSessionEnded,
                    "Server Signaled End of Session. (ReceiveAndDecrypt)"},
        ReceiveCase{"cut-record", 10000, SecureChannel::kSocketError,
                    "Server unexpectedly disconnected.(ReceiveAndDecrypt)"},
        ReceiveCase{"tcp-close", 10000, SecureChannel::kTimedOut,
                    "Timeout Waiting for Verifiable Packet from server  (ReceiveAndDecrypt)"},
        ReceiveCase{"silence", 300, SecureChannel::kTimedOut,
                    "Timeout Waiting for Verifiable Packet from server  (ReceiveAndDecrypt)"}),
    [](const ::testing::TestParamInfo<ReceiveCase>& param) {
        std::string name;
        for (const char* c = param.param.scenario; *c != '\0'; ++c)
            if (*c != '-') name += *c;
        return name;
    });

TEST_F(SecureChannelWin32Test, ARenegotiationTheServerAsksForIsCarriedOut) {
    if (underWine())
        GTEST_SKIP() << "Wine 8's Schannel cannot answer a HelloRequest: after DecryptMessage's SEC_I_RENEGOTIATE, "
                        "InitializeSecurityContext with an empty input token returns SEC_E_INCOMPLETE_MESSAGE "
                        "and writes no ClientHello";
    SecureChannel channel;
    open(channel, "renegotiate");
    std::string text;
    std::size_t appended = 0;
    ASSERT_EQ(channel.ReceiveAndDecrypt(appended, text, 10000), SecureChannel::kDataAppended)
        << channel.LastErrorText();
    EXPECT_EQ(text, tls::kAfterRenegotiation);
    EXPECT_TRUE(channel.EncryptSend(tls::kReplyAfterRenegotiation, sizeof tls::kReplyAfterRenegotiation - 1))
        << channel.LastErrorText();
    channel.Disconnect();
}

TEST_F(SecureChannelWin32Test, SendsExactlyTheMaximumMessageSizeAndRefusesOneByteMore) {
    SecureChannel channel;
    open(channel, "largest");
    ASSERT_EQ(channel.maximumMessageSize(), tls::kLargestMessage);
    const std::string largest = tls::patternText(tls::kLargestMessage);
    EXPECT_FALSE(channel.EncryptSend((largest + "X").data(), largest.size() + 1));
    EXPECT_EQ(channel.LastErrorText(), "Message too large to Send!.");
    EXPECT_TRUE(channel.EncryptSend(largest.data(), largest.size())) << channel.LastErrorText();
    channel.Disconnect();
}

// Opens that fail, each with its fixed text; the object stays closed and reusable.
struct OpenFailure {
    const char* scenario;  // a peer port, or a host name when it has a dot
    std::string textStart;
};

class OpenFailures : public SecureChannelWin32Test, public ::testing::WithParamInterface<OpenFailure> {};

TEST_P(OpenFailures, FailWithTheirTextAndLeaveTheObjectClosed) {
    const OpenFailure& entry = GetParam();
    const std::string scenario = entry.scenario;
    const bool hostName = scenario.find('.') != std::string::npos;
    SecureChannel channel;
    EXPECT_FALSE(channel.Open(hostName ? scenario : kLoopback, hostName ? 443 : portOf(scenario), 10000));
    EXPECT_EQ(channel.LastErrorText().substr(0, entry.textStart.size()), entry.textStart) << channel.LastErrorText();
    EXPECT_FALSE(channel.isConnected());
    EXPECT_FALSE(channel.isOpen());
    channel.Disconnect();
}

INSTANTIATE_TEST_SUITE_P(
    Peers, OpenFailures,
    ::testing::Values(OpenFailure{"no-such-host.invalid", "DNS Lookup of 'no-such-host.invalid' Failed with Error "},
                      OpenFailure{"refused", "Socket Error Trying to Connect Error 3006"},
                      OpenFailure{"garbage", "InitializeSecurityContext Failed(2) - Status = "},
                      // The handshake's own 10000 ms wait passes first.
                      OpenFailure{"mute", "Server disconnected unexpectedly."}),
    [](const ::testing::TestParamInfo<OpenFailure>& param) {
        std::string name;
        for (const char* c = param.param.scenario; *c != '\0'; ++c)
            if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
        return name;
    });

TEST_F(SecureChannelWin32Test, APinnedCertificateOpensAndAnotherIsRefusedBeforeAnythingIsSent) {
    std::string digits;
    for (char c : peer().fingerprint)
        if (c != ':') digits += c;
    {
        SecureChannel channel;
        channel.setServerCertificatePin(digits);
        open(channel, "exchange");
        EXPECT_FALSE(channel.certificateRefused());
        ASSERT_TRUE(channel.EncryptSend(tls::kClientGreeting, sizeof tls::kClientGreeting - 1));
        std::string text;
        std::size_t appended = 0;
        EXPECT_EQ(channel.ReceiveAndDecrypt(appended, text, 10000), SecureChannel::kDataAppended);
        channel.Disconnect();
    }
    // The "silence" peer expects nothing but the handshake; a refused pin
    // sends nothing after it.
    std::string other = digits;
    other[0] = other[0] == 'A' ? 'B' : 'A';
    SecureChannel channel;
    channel.setServerCertificatePin(other);
    EXPECT_FALSE(channel.Open(kLoopback, portOf("silence"), 10000));
    EXPECT_TRUE(channel.certificateRefused());
    EXPECT_NE(channel.LastErrorText().find(peer().fingerprint), std::string::npos) << channel.LastErrorText();
}

TEST(SecurityInterfaceWin32, StartsTheSchannelCredentialOnceAndReleasesNothingTwice) {
    SecurityInterface security;
    EXPECT_EQ(security.CredentialHandle(), nullptr);
    ASSERT_TRUE(security.Initialise());
    SecurityCredential* credential = security.CredentialHandle();
    ASSERT_NE(credential, nullptr);
    EXPECT_TRUE(security.Initialise()) << "a second start keeps the credential";
    EXPECT_EQ(security.CredentialHandle(), credential);
    security.Release();
    security.Release();
    EXPECT_FALSE(security.isReady());
    EXPECT_EQ(security.CredentialHandle(), nullptr);
    ASSERT_TRUE(security.Initialise()) << "loads the package again after a release";
    security.Release();
}

TEST(SecureChannelWin32, DisconnectOnANeverOpenedObjectDoesNothing) {
    SecureChannel channel;
    channel.Disconnect();
    channel.Disconnect();
    EXPECT_FALSE(channel.isConnected());
    EXPECT_EQ(channel.LastErrorText(), "");
    EXPECT_EQ(channel.maximumMessageSize(), 0u);
    EXPECT_FALSE(channel.EncryptSend("x", 1));
    EXPECT_EQ(channel.LastErrorText(), "Message too large to Send!.");
}

}  // namespace
}  // namespace korvane
