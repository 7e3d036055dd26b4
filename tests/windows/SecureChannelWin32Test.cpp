// The Schannel secure channel against a real TLS server: the Linux peer
// tests/windows/peers/TlsScenarioPeer.cpp, whose ports file
// $KORVANE_TLS_PEER_PORTS names. The peer reports every byte it receives that
// deviates from what these tests send; server.run.sh fails on any. The
// certificate check's CryptoAPI side is tested here too, on certificates of
// its own and without a server.
#include "server/SecureChannel.h"
#include "server/SecurityInterface.h"
#include "server/win32/CertificateCheck.h"
#include "server/win32/ServerWin32Testing.h"
#include "tests/windows/TestCertificates.h"
#include "tests/windows/peers/TlsScenarios.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cctype>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <vector>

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
        // No check configured: the chain as the server sent it, leaf first.
        const std::vector<CertificateFacts> chain = channel.serverCertificateChain();
        ASSERT_FALSE(chain.empty());
        EXPECT_EQ(chain.front().sha256, peer().fingerprint);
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
        EXPECT_TRUE(channel.serverCertificateChain().empty());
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

// The certificate check's CryptoAPI side without a server: the chains a
// server could show, made of the certificates in TestCertificates.h.

constexpr int64_t kFrom2025 = 1735689600;   // 2025-01-01 00:00:00 UTC
constexpr int64_t kUntil2099 = 4102358400;  // 2099-12-31 00:00:00 UTC
constexpr char kSiteFile[] = "C:\\site\\authorities.pem";

std::vector<BYTE> derOf(const char* pem) {
    DWORD size = 0;
    const DWORD length = static_cast<DWORD>(std::strlen(pem));
    if (!CryptStringToBinaryA(pem, length, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) return {};
    std::vector<BYTE> der(size);
    if (!CryptStringToBinaryA(pem, length, CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr)) return {};
    return der;
}

// A leaf certificate as Schannel hands it over: in a store with whatever
// else the server sent.
class ShownCertificate {
public:
    ShownCertificate(const char* leafPem, std::initializer_list<const char*> sentAlong) {
        store_ = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
        const std::vector<BYTE> der = derOf(leafPem);
        if (store_ == nullptr || der.empty()) return;
        CertAddEncodedCertificateToStore(store_, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                         CERT_STORE_ADD_ALWAYS, &leaf_);
        for (const char* pem : sentAlong) {
            const std::vector<BYTE> other = derOf(pem);
            CertAddEncodedCertificateToStore(store_, X509_ASN_ENCODING, other.data(), static_cast<DWORD>(other.size()),
                                             CERT_STORE_ADD_ALWAYS, nullptr);
        }
    }
    ~ShownCertificate() {
        if (leaf_ != nullptr) CertFreeCertificateContext(leaf_);
        if (store_ != nullptr) CertCloseStore(store_, 0);
    }
    ShownCertificate(const ShownCertificate&) = delete;
    ShownCertificate& operator=(const ShownCertificate&) = delete;

    PCCERT_CONTEXT leaf() const { return leaf_; }

private:
    HCERTSTORE store_ = nullptr;
    PCCERT_CONTEXT leaf_ = nullptr;
};

ServerCertificatePolicy siteFile(const std::string& pem) {
    ServerCertificatePolicy policy;
    policy.authorities = ServerAuthorities::siteFile;
    policy.authoritiesFile = kSiteFile;
    policy.authoritiesPem = pem;
    return policy;
}

std::string digitsOf(const std::string& fingerprint) {
    std::string digits;
    for (char c : fingerprint)
        if (c != ':') digits += c;
    return digits;
}

// One handshake's check of `shown` for `host`: the refusal, empty when accepted.
std::string refusalFor(const ServerCertificatePolicy& policy, const ShownCertificate& shown, const std::string& host,
                       std::vector<CertificateFacts>* verified = nullptr) {
    ServerCertificateCheck check;
    check.configure(policy);
    check.startHandshake(host);
    std::vector<CertificateFacts> chain;
    const bool accepted = acceptServerCertificate(check, shown.leaf(), chain);
    EXPECT_EQ(accepted, check.refusal().empty());
    if (verified != nullptr) *verified = chain;
    return check.refusal();
}

std::vector<std::string> subjectsOf(const std::vector<CertificateFacts>& chain) {
    std::vector<std::string> subjects;
    for (const CertificateFacts& facts : chain) subjects.push_back(facts.subject);
    return subjects;
}

std::size_t certificatesIn(HCERTSTORE store) {
    std::size_t count = 0;
    PCCERT_CONTEXT entry = nullptr;
    while ((entry = CertEnumCertificatesInStore(store, entry)) != nullptr) ++count;
    return count;
}

TEST(CertificateCheckWin32, PemTextDecodesEveryCertificateIntoAStore) {
    std::string problem;
    const std::string pem = std::string("# the site's authorities\n") + test::kUnitRoot + "\n" + test::kUnitOtherRoot;
    HCERTSTORE store = pemCertificateStore(pem, problem);
    ASSERT_NE(store, nullptr) << problem;
    EXPECT_EQ(certificatesIn(store), 2u);
    CertCloseStore(store, 0);
}

TEST(CertificateCheckWin32, PemTextThatDoesNotDecodeNamesItsBlock) {
    std::string problem;
    const std::string broken = "-----BEGIN CERTIFICATE-----\nnot base64 at all!\n-----END CERTIFICATE-----\n";
    EXPECT_EQ(pemCertificateStore(std::string(test::kUnitRoot) + broken, problem), nullptr);
    EXPECT_TRUE(problem.starts_with("certificate 2 of the file cannot be read")) << problem;
    const std::string notACertificate = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
    EXPECT_EQ(pemCertificateStore(notACertificate, problem), nullptr);
    EXPECT_TRUE(problem.starts_with("certificate 1 of the file cannot be read")) << problem;
    EXPECT_EQ(pemCertificateStore("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n", problem), nullptr);
    EXPECT_EQ(problem, "the file holds no certificate");
}

TEST(CertificateCheckWin32, FactsAreWrittenAsTheLinuxSideWritesThem) {
    const ShownCertificate good(test::kUnitGood, {});
    ASSERT_NE(good.leaf(), nullptr);
    const CertificateFacts facts = certificateFacts(good.leaf());
    EXPECT_EQ(facts.subject, "CN=localhost, O=Korvane test");
    EXPECT_EQ(facts.issuer, "CN=Unit Intermediate, O=Korvane test");
    EXPECT_EQ(facts.notBefore, kFrom2025);
    EXPECT_EQ(facts.notAfter, kUntil2099);
    EXPECT_EQ(facts.names, (std::vector<std::string>{"DNS:localhost", "IP:127.0.0.1", "IP:::1", "DNS:*.site.example"}));
    EXPECT_EQ(facts.sha256, test::kUnitGoodSha256);

    const ShownCertificate noNames(test::kUnitNoNames, {});
    EXPECT_TRUE(certificateFacts(noNames.leaf()).names.empty());
    const ShownCertificate expired(test::kUnitExpired, {});
    EXPECT_EQ(utcDateText(certificateFacts(expired.leaf()).notAfter), "2021-01-01 00:00:00 UTC");
}

TEST(CertificateCheckWin32, HostsAreNamedByTheAlternativeNamesAlone) {
    const std::vector<std::string> names = {"DNS:Load.Example", "IP:192.0.2.1", "IP:2001:db8::7", "DNS:*.site.example"};
    EXPECT_TRUE(namesHost(names, "load.example"));
    EXPECT_TRUE(namesHost(names, "LOAD.EXAMPLE"));
    EXPECT_FALSE(namesHost(names, "other.example"));
    EXPECT_FALSE(namesHost(names, "load.example.evil"));
    EXPECT_TRUE(namesHost(names, "a.site.example"));
    EXPECT_FALSE(namesHost(names, "a.b.site.example")) << "a wildcard stands for one label";
    EXPECT_FALSE(namesHost(names, "site.example"));
    EXPECT_TRUE(namesHost(names, "192.0.2.1"));
    EXPECT_FALSE(namesHost(names, "192.0.2.10"));
    EXPECT_TRUE(namesHost(names, "2001:DB8:0:0:0:0:0:7"));
    EXPECT_FALSE(namesHost(names, "2001:db8::8"));
    EXPECT_FALSE(namesHost({"DNS:*.example"}, "site.example")) << "no wildcard over a single label";
    EXPECT_FALSE(namesHost({"DNS:192.0.2.1"}, "192.0.2.1")) << "an address is only named by an IP entry";
    EXPECT_FALSE(namesHost({"IP:192.0.2.1"}, "192.000.2.1"));
    EXPECT_FALSE(namesHost({}, "load.example"));
    EXPECT_TRUE(isAddress("127.0.0.1"));
    EXPECT_TRUE(isAddress("::1"));
    EXPECT_FALSE(isAddress("localhost"));
    EXPECT_FALSE(isAddress("1.2.3"));
}

// Findings as the engine could report them, for judgeChain alone.
ChainElement element(const std::string& subject, const std::string& issuer, int64_t notBefore = kFrom2025,
                     int64_t notAfter = kUntil2099, DWORD trustErrors = 0) {
    ChainElement made;
    made.facts.subject = subject;
    made.facts.issuer = issuer;
    made.facts.notBefore = notBefore;
    made.facts.notAfter = notAfter;
    made.trustErrors = trustErrors;
    made.selfIssued = subject == issuer;
    return made;
}

ChainFindings threeCertificates() {
    ChainFindings findings;
    findings.chain = {element("CN=leaf", "CN=middle"), element("CN=middle", "CN=root"), element("CN=root", "CN=root")};
    findings.chain[0].facts.names = {"DNS:load.example"};
    return findings;
}

constexpr int64_t kNow = 1767225600;  // 2026-01-01

TEST(CertificateCheckWin32, ATrustedChainThatNamesTheHostPasses) {
    EXPECT_TRUE(judgeChain(threeCertificates(), "load.example", kNow).passed);
}

TEST(CertificateCheckWin32, AnUntrustedChainNamesItsTopmostCertificate) {
    ChainFindings partial = threeCertificates();
    partial.chain.pop_back();
    partial.trustErrors = CERT_TRUST_IS_PARTIAL_CHAIN;
    ChainVerdict verdict = judgeChain(partial, "load.example", kNow);
    EXPECT_FALSE(verdict.passed);
    EXPECT_EQ(verdict.problem, CertificateProblem::untrustedIssuer);
    EXPECT_EQ(verdict.element, 1u);

    // The engine trusted it, but its root is not one of the site's.
    ChainFindings elsewhere = threeCertificates();
    elsewhere.endsAtAnAuthority = false;
    verdict = judgeChain(elsewhere, "load.example", kNow);
    EXPECT_EQ(verdict.problem, CertificateProblem::untrustedIssuer);
    EXPECT_EQ(verdict.element, 2u);

    // The policy's word counts even when the chain's status is clean.
    ChainFindings policy = threeCertificates();
    policy.policyError = static_cast<DWORD>(CERT_E_UNTRUSTEDROOT);
    EXPECT_EQ(judgeChain(policy, "load.example", kNow).problem, CertificateProblem::untrustedIssuer);
}

TEST(CertificateCheckWin32, ASignatureThatDoesNotVerifyNamesTheCertificateBearingIt) {
    ChainFindings findings = threeCertificates();
    findings.chain[0].trustErrors = CERT_TRUST_IS_NOT_SIGNATURE_VALID;
    findings.trustErrors = CERT_TRUST_IS_NOT_SIGNATURE_VALID;
    const ChainVerdict verdict = judgeChain(findings, "load.example", kNow);
    EXPECT_EQ(verdict.problem, CertificateProblem::untrustedIssuer);
    EXPECT_EQ(verdict.element, 0u);
}

TEST(CertificateCheckWin32, ALeafThatIsItsOwnRootIsSelfSigned) {
    ChainFindings findings;
    findings.chain = {element("CN=load.example", "CN=load.example")};
    findings.chain[0].facts.names = {"DNS:load.example"};
    findings.trustErrors = CERT_TRUST_IS_UNTRUSTED_ROOT;
    EXPECT_EQ(judgeChain(findings, "load.example", kNow).problem, CertificateProblem::selfSigned);
}

TEST(CertificateCheckWin32, TheHostIsJudgedBeforeTheDates) {
    ChainFindings findings = threeCertificates();
    findings.chain[0].facts.notAfter = kNow - 1;
    findings.chain[0].trustErrors = CERT_TRUST_IS_NOT_TIME_VALID;
    findings.trustErrors = CERT_TRUST_IS_NOT_TIME_VALID;
    EXPECT_EQ(judgeChain(findings, "other.example", kNow).problem, CertificateProblem::wrongHost);
    EXPECT_EQ(judgeChain(findings, "load.example", kNow).problem, CertificateProblem::expired);

    // The SSL policy's refusal of the name stands on its own.
    ChainFindings policy = threeCertificates();
    policy.policyError = static_cast<DWORD>(CERT_E_CN_NO_MATCH);
    EXPECT_EQ(judgeChain(policy, "load.example", kNow).problem, CertificateProblem::wrongHost);
}

TEST(CertificateCheckWin32, TheCertificateOutOfItsDatesIsNamedFromTheAuthorityDown) {
    ChainFindings findings = threeCertificates();
    findings.chain[0].facts.notAfter = kNow - 10;
    findings.chain[1].facts.notAfter = kNow - 20;
    findings.trustErrors = CERT_TRUST_IS_NOT_TIME_VALID;
    ChainVerdict verdict = judgeChain(findings, "load.example", kNow);
    EXPECT_EQ(verdict.problem, CertificateProblem::expired);
    EXPECT_EQ(verdict.element, 1u);

    ChainFindings early = threeCertificates();
    early.chain[0].facts.notBefore = kNow + 10;
    early.policyError = static_cast<DWORD>(CERT_E_EXPIRED);
    verdict = judgeChain(early, "load.example", kNow);
    EXPECT_EQ(verdict.problem, CertificateProblem::notYetValid);
    EXPECT_EQ(verdict.element, 0u);
}

TEST(CertificateCheckWin32, AnyOtherErrorIsReportedWithItsStatus) {
    ChainFindings findings = threeCertificates();
    findings.trustErrors = CERT_TRUST_IS_NOT_VALID_FOR_USAGE;
    findings.policyError = static_cast<DWORD>(CERT_E_WRONG_USAGE);
    const ChainVerdict verdict = judgeChain(findings, "load.example", kNow);
    EXPECT_EQ(verdict.problem, CertificateProblem::other);
    EXPECT_EQ(verdict.detail,
              "it is not meant for a TLS server, chain status 0x00000010, SSL policy status 0x800B0110");

    // Revocation is never asked for: its unknown status is no error.
    ChainFindings unknown = threeCertificates();
    unknown.trustErrors = CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;
    EXPECT_TRUE(judgeChain(unknown, "load.example", kNow).passed);
}

TEST(CertificateCheckWin32, TheSiteFilePassesAChainToItsAuthorityThatNamesTheHost) {
    const ShownCertificate good(test::kUnitGood, {test::kUnitIntermediate});
    for (const char* host : {"localhost", "127.0.0.1", "::1", "loader.site.example"}) {
        SCOPED_TRACE(host);
        std::vector<CertificateFacts> verified;
        EXPECT_EQ(refusalFor(siteFile(test::kUnitRoot), good, host, &verified), "");
        EXPECT_EQ(subjectsOf(verified), (std::vector<std::string>{"CN=localhost, O=Korvane test",
                                                                  "CN=Unit Intermediate, O=Korvane test",
                                                                  "CN=Unit Root, O=Korvane test"}));
    }
    // Several authorities in the file: any one of them will do.
    EXPECT_EQ(refusalFor(siteFile(std::string(test::kUnitOtherRoot) + test::kUnitRoot), good, "localhost"), "");
}

TEST(CertificateCheckWin32, TheSiteFileRefusesWhatItsAuthoritiesDidNotIssue) {
    const ShownCertificate good(test::kUnitGood, {test::kUnitIntermediate});
    EXPECT_EQ(refusalFor(siteFile(test::kUnitOtherRoot), good, "localhost"),
              "The load server's certificate is not trusted: its issuer \"CN=Unit Root, O=Korvane test\" is not "
              "among the site's authorities in C:\\site\\authorities.pem (server-ca-file).");
    // The root sent along by the server does not make itself trusted.
    const ShownCertificate withRoot(test::kUnitGood, {test::kUnitIntermediate, test::kUnitRoot});
    EXPECT_NE(refusalFor(siteFile(test::kUnitOtherRoot), withRoot, "localhost").find("is not among the site's"),
              std::string::npos);
    // An intermediate the server does not send leaves the chain short of the authority.
    const ShownCertificate alone(test::kUnitGood, {});
    EXPECT_EQ(refusalFor(siteFile(test::kUnitRoot), alone, "localhost"),
              "The load server's certificate is not trusted: its issuer \"CN=Unit Intermediate, O=Korvane test\" is "
              "not among the site's authorities in C:\\site\\authorities.pem (server-ca-file).");
    const ShownCertificate selfSigned(test::kUnitOtherRoot, {});
    EXPECT_EQ(refusalFor(siteFile(test::kUnitRoot), selfSigned, "localhost"),
              "The load server's certificate is not trusted: \"CN=Unit Other Root, O=Korvane test\" is self-signed "
              "and not among the site's authorities in C:\\site\\authorities.pem (server-ca-file).");
}

TEST(CertificateCheckWin32, ACertificateForAnotherHostOrForNoneIsRefused) {
    const ShownCertificate good(test::kUnitGood, {test::kUnitIntermediate});
    EXPECT_EQ(refusalFor(siteFile(test::kUnitRoot), good, "elsewhere.example"),
              "The load server's certificate is not for host \"elsewhere.example\": it names DNS:localhost, "
              "IP:127.0.0.1, IP:::1, DNS:*.site.example.");
    EXPECT_NE(refusalFor(siteFile(test::kUnitRoot), good, "127.0.0.2").find("not for host \"127.0.0.2\""),
              std::string::npos);
    // Windows' SSL policy would take the common name; only the alternative names count.
    const ShownCertificate noNames(test::kUnitNoNames, {test::kUnitIntermediate});
    EXPECT_EQ(refusalFor(siteFile(test::kUnitRoot), noNames, "localhost"),
              "The load server's certificate is not for host \"localhost\": it names no host name or address.");
}

TEST(CertificateCheckWin32, ACertificateOutOfItsDatesIsRefusedWithThem) {
    const ShownCertificate expired(test::kUnitExpired, {test::kUnitIntermediate});
    EXPECT_EQ(refusalFor(siteFile(test::kUnitRoot), expired, "localhost"),
              "The load server's certificate \"CN=localhost, O=Korvane test\" expired on 2021-01-01 00:00:00 UTC "
              "(valid from 2020-01-01 00:00:00 UTC to 2021-01-01 00:00:00 UTC).");
    const ShownCertificate future(test::kUnitFuture, {test::kUnitIntermediate});
    EXPECT_EQ(refusalFor(siteFile(test::kUnitRoot), future, "localhost"),
              "The load server's certificate \"CN=localhost, O=Korvane test\" is not valid until 2099-01-01 00:00:00 "
              "UTC (valid from 2099-01-01 00:00:00 UTC to 2099-12-31 00:00:00 UTC).");
}

TEST(CertificateCheckWin32, TheSystemsAuthoritiesDoNotHoldATestAuthority) {
    ServerCertificatePolicy system;
    system.authorities = ServerAuthorities::system;
    const ShownCertificate good(test::kUnitGood, {test::kUnitIntermediate});
    EXPECT_EQ(refusalFor(system, good, "localhost"),
              "The load server's certificate is not trusted: its issuer \"CN=Unit Root, O=Korvane test\" is not "
              "among the system's trusted authorities (server-ca = system).");
}

TEST(CertificateCheckWin32, PinsPassWhenAnyMatchesAndBothChecksMustPass) {
    const ShownCertificate good(test::kUnitGood, {test::kUnitIntermediate});
    const std::string right = digitsOf(test::kUnitGoodSha256);
    std::string wrong = right;
    wrong[0] = wrong[0] == 'A' ? 'B' : 'A';

    ServerCertificatePolicy pins;
    pins.pins = {wrong, right};
    EXPECT_EQ(refusalFor(pins, good, "anything.example"), "") << "a pin alone does not judge the host";
    pins.pins = {wrong};
    EXPECT_TRUE(refusalFor(pins, good, "localhost").starts_with("The load server's certificate does not match the "
                                                                "installation's pin: expected SHA-256 "));

    ServerCertificatePolicy both = siteFile(test::kUnitRoot);
    both.pins = {right};
    EXPECT_EQ(refusalFor(both, good, "localhost"), "");
    both.pins = {wrong};
    EXPECT_NE(refusalFor(both, good, "localhost").find("does not match the installation's pin"), std::string::npos);
    both.pins = {right};
    EXPECT_NE(refusalFor(both, good, "elsewhere.example").find("is not for host"), std::string::npos);
}

TEST(CertificateCheckWin32, NothingConfiguredChecksNothing) {
    const ShownCertificate selfSigned(test::kUnitOtherRoot, {});
    std::vector<CertificateFacts> verified;
    EXPECT_EQ(refusalFor(ServerCertificatePolicy{}, selfSigned, "elsewhere.example", &verified), "");
    EXPECT_TRUE(verified.empty());

    ServerCertificateCheck check;
    check.configure(siteFile(test::kUnitRoot));
    check.startHandshake("localhost");
    EXPECT_FALSE(acceptServerCertificate(check, nullptr, verified));
    EXPECT_NE(check.refusal().find("the server showed no certificate"), std::string::npos) << check.refusal();
}

TEST(CertificateCheckWin32, TheSentChainFollowsTheIssuersFromTheLeaf) {
    const ShownCertificate shown(test::kUnitGood, {test::kUnitOtherRoot, test::kUnitRoot, test::kUnitIntermediate});
    EXPECT_EQ(subjectsOf(sentChain(shown.leaf())),
              (std::vector<std::string>{"CN=localhost, O=Korvane test", "CN=Unit Intermediate, O=Korvane test",
                                        "CN=Unit Root, O=Korvane test", "CN=Unit Other Root, O=Korvane test"}));
    EXPECT_TRUE(sentChain(nullptr).empty());
}

}  // namespace
}  // namespace korvane
