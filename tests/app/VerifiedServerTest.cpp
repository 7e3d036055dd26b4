// The site's certificate check as a technician meets it: `korvane-load`
// fetching from and checking the reference load server, which shows chains
// made by the openssl program. A refused server must receive no request.
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPki.h"
#include "tests/tools/LoadServerHarness.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace korvane {
namespace {

using test::ServerProcess;

// Exit status of one loader run, with its standard output and error joined.
struct CliRun {
    int status;
    std::string out;
};

// Runs the loader binary with the loader-config and wait-scale variables given no value, so only
// the arguments decide its settings. It waits up to 60 seconds.
CliRun korvaneLoad(const std::vector<std::string>& args) {
    test::ChildProcess::Options options;
    options.env = {{"KORVANE_LOADER_CONFIG", std::nullopt}, {"KORVANE_WAIT_SCALE", std::nullopt}};
    test::ChildProcess child(KORVANE_LOAD_PATH, args, options);
    const int status = child.waitForExit(60000);
    return {status, child.standardOutput() + child.standardError()};
}

// Counts matches that may overlap, because each search resumes one character after the last hit:
// "aa" occurs twice in "aaa".
std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

// The PKI is built once and shared by the whole suite; each test gets its own temporary directory
// for the config and the fetched file.
class VerifiedServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() { pki = std::make_unique<test::TestPki>(); }
    static void TearDownTestSuite() { pki.reset(); }
    void SetUp() override {
        // Tests are skipped, with the PKI's reason, when the PKI could not be set up.
        if (!pki->ready()) GTEST_SKIP() << pki->why();
    }

    // Starts the reference server presenting the named chain with the shared server key and
    // tracing on, so its standard error shows the handshakes the tests count.
    static std::unique_ptr<ServerProcess> serverShowing(const std::string& chain,
                                                        const std::vector<std::string>& more = {}) {
        std::vector<std::string> args = {"--cert", pki->file(chain), "--key", pki->file("server.key"), "--trace"};
        args.insert(args.end(), more.begin(), more.end());
        return std::make_unique<ServerProcess>(args);
    }

    // Writes a config with the given primary host and localhost as secondary on the same port,
    // followed by the certificate-check lines passed in.
    std::string config(uint16_t port, const std::string& checks, const std::string& primary = "127.0.0.1") {
        dir.write("loader.conf", "[load-server]\nprimary-host = " + primary +
                                     "\nsecondary-host = localhost\nport = " + std::to_string(port) +
                                     "\ninstallation-serial = 0100-2200-33\nchallenge-secret = " + test::kSecret +
                                     "\n" + checks);
        return dir.file("loader.conf");
    }

    CliRun fetch(const std::string& configFile) {
        return korvaneLoad(
            {"--config", configFile, "fetch-file", ServerProcess::kFileName, "--output", dir.file("fetched.bin")});
    }

    static std::string authority() { return "server-ca-file = " + pki->file("ca.pem") + "\n"; }

    // Gives the fingerprint with its colons removed. The test also passes one fingerprint with
    // colons, so both spellings are exercised.
    static std::string pin(const std::string& chain) {
        std::string digits = pki->fingerprint(chain);
        std::erase(digits, ':');
        return digits;
    }

    static std::unique_ptr<test::TestPki> pki;
    test::TempDir dir;
};

std::unique_ptr<test::TestPki> VerifiedServer::pki;

TEST_F(VerifiedServer, AChainForTheHostOrOneOfThePinsPasses) {
    const std::string authority = "server-ca-file = " + pki->file("ca.pem") + "\n";
    const std::string twoPins = "server-certificate-sha256 = " + pin("other-host-chain.pem") + ", " +
                                pki->fingerprint("good-chain.pem") + "\n";
    // Three configurations: the CA file alone, two pins of which only the second matches the
    // served chain, and both together. Each gets a fresh server so that exactly one operation is
    // counted.
    for (const std::string& checks : {authority, twoPins, authority + twoPins}) {
        auto server = serverShowing("good-chain.pem");
        const CliRun run = fetch(config(server->port(), checks));
        EXPECT_EQ(run.status, 0) << checks << run.out;
        EXPECT_TRUE(dir.read("fetched.bin") == ServerProcess::fileBytes()) << checks;
        EXPECT_EQ(server->waitForOperations(1).rows.size(), 1u);
    }
}

TEST_F(VerifiedServer, ARefusedServerIsToldNothingAndTheTechnicianReadsWhy) {
    const struct {
        const char* chain;
        std::vector<std::string> reasons;  // the primary's and the secondary's
    } cases[] = {
        {"other-host-chain.pem",
         {"The load server's certificate is not for host \"127.0.0.1\": it names DNS:elsewhere.example.",
          "The load server's certificate is not for host \"localhost\": it names DNS:elsewhere.example."}},
        {"expired-chain.pem", {"\"CN=localhost, O=Korvane test\" expired on 2021-01-01 00:00:00 UTC"}},
        {"self-signed-chain.pem", {"\"CN=localhost, O=Korvane test\" is self-signed and not among the site's "
                                   "authorities in " + pki->file("ca.pem")}},
        {"other-ca-chain.pem", {"its issuer \"CN=Another Authority, O=Korvane test\" is not among the site's "
                                "authorities in " + pki->file("ca.pem")}},
    };
    // Each bad chain must make the fetch exit 1 and print its reasons. The host-name case names a
    // different host for each server, so both reasons are listed; the other cases give one reason
    // that applies to both hosts.
    for (const auto& c : cases) {
        auto server = serverShowing(c.chain);
        const CliRun run = fetch(config(server->port(), authority()));
        EXPECT_EQ(run.status, 1) << c.chain;
        for (const std::string& reason : c.reasons) EXPECT_NE(run.out.find(reason), std::string::npos) << run.out;
        EXPECT_FALSE(dir.exists("fetched.bin"));
        // Both hosts were tried, and each handshake ended at the client's refusal.
        EXPECT_TRUE(test::waitUntil(
            [&] { return occurrences(server->process().standardError(), "TLS handshake failed") == 2; }, 10000))
            << server->process().standardError();
        EXPECT_EQ(occurrences(server->process().standardError(), "] ->"), 0u) << "not even a challenge was sent";
        EXPECT_TRUE(server->show("--show-operations").rows.empty());
    }
}

TEST_F(VerifiedServer, ARefusedPrimaryLeavesTheLoadToTheSecondary) {
    // Listening on every loopback address: 127.0.0.2 reaches it under a name its certificate lacks.
    auto server = serverShowing("good-chain.pem", {"--listen", "0.0.0.0"});
    const CliRun run = fetch(config(server->port(), authority(), "127.0.0.2"));
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(dir.read("fetched.bin") == ServerProcess::fileBytes());
    // Exactly one failed handshake: the primary was refused, and the secondary, reached as
    // localhost, passed.
    EXPECT_EQ(occurrences(server->process().standardError(), "TLS handshake failed"), 1u);
    EXPECT_EQ(server->waitForOperations(1).rows.size(), 1u);
}

TEST_F(VerifiedServer, CheckShowsTheChainTheDaysLeftWhatPassedAndWarnsOfAnExpiryWithinAMonth) {
    auto server = serverShowing("soon-chain.pem");
    server->folder().write("packages/files/Secbin.pgz", "security bin\n");
    const CliRun run = korvaneLoad({"--config", config(server->port(), authority()), "check"});
    EXPECT_EQ(run.status, 0) << run.out;
    for (const char* host : {"primary-host 127.0.0.1", "secondary-host localhost"}) {
        const std::string prefix = std::string(host) + ": ";
        // The host in the last line is cut from prefix: the text after the first space, without
        // the trailing ": ". For the primary that is 9 characters from position 13 of a
        // 24-character prefix.
        for (const std::string& line :
             {"OK   " + prefix + "certificate 1 of 3: subject \"CN=localhost, O=Korvane test\", issuer \"CN=Korvane "
                              "Test Intermediate, O=Korvane test\", valid from ",
              "OK   " + prefix + "certificate 2 of 3: subject \"CN=Korvane Test Intermediate, O=Korvane test\", "
                              "issuer \"CN=Korvane Test Root, O=Korvane test\", valid from 2025-01-01 00:00:00 UTC to "
                              "2099-12-31 00:00:00 UTC (",
              "OK   " + prefix + "certificate 3 of 3: subject \"CN=Korvane Test Root, O=Korvane test\"",
              "WARN " + prefix + "certificate expiry: the server's certificate expires in ",
              "OK   " + prefix + "certificate check: chain verified to the site's authorities in " +
                  pki->file("ca.pem") + " (server-ca-file), dates valid, names \"" +
                  prefix.substr(prefix.find(' ') + 1, prefix.size() - prefix.find(' ') - 3) + "\""})
            EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
    }
    // Made ten days ahead moments ago: nine whole days left, or ten within the same second.
    EXPECT_TRUE(run.out.find("expires in 9 days, on ") != std::string::npos ||
                run.out.find("expires in 10 days, on ") != std::string::npos)
        << run.out;
}

TEST_F(VerifiedServer, CheckFailsARefusedChainWithItsReasonAndStillShowsIt) {
    auto server = serverShowing("expired-chain.pem");
    const CliRun run = korvaneLoad({"--config", config(server->port(), authority()), "check"});
    EXPECT_EQ(run.status, 1) << run.out;
    // The refused chain is still listed, each certificate marked OK and the leaf flagged expired;
    // only the certificate check line fails.
    EXPECT_NE(run.out.find("OK   primary-host 127.0.0.1: certificate 1 of 2: subject \"CN=localhost, O=Korvane "
                           "test\", issuer \"CN=Korvane Test Intermediate, O=Korvane test\", valid from 2020-01-01 "
                           "00:00:00 UTC to 2021-01-01 00:00:00 UTC (expired)"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("WARN primary-host 127.0.0.1: certificate expiry: the server's certificate expired on "
                           "2021-01-01 00:00:00 UTC; renew it"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("FAIL primary-host 127.0.0.1: certificate check: The load server's certificate \"CN="
                           "localhost, O=Korvane test\" expired on 2021-01-01 00:00:00 UTC"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find(": challenge"), std::string::npos) << "nothing is asked of a refused server";
}

}  // namespace
}  // namespace korvane
