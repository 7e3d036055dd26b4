/*
 * Runs the `check` subcommand, a field diagnosis that prints one OK, FAIL or WARN line per step
 * through Report. runCheck parses --port and --probe-file, loads the installation configuration
 * and starts the security services. checkPermissions then judges the configuration file, and
 * checkHost walks each load server host from name lookup through TCP, TLS, the certificate chain
 * and the site's certificate check to fetching the probe file. checkPort opens the COM port and
 * identifies the pad. Any FAIL makes the exit status 1; warnings never change it.
 */
#include "app/cli/CheckCommand.h"

#include "app/cli/ConsoleOperator.h"
#include "app/cli/ServerOnlyClient.h"
#include "job/DecimalValue.h"
#include "job/LoadJob.h"
#include "pad/RbaPad.h"
#include "pad/SerialPort.h"
#include "platform/DeviceAccess.h"
#include "platform/InstallationConfig.h"
#include "platform/SecretFileAccess.h"
#include "server/ServerCertificateCheck.h"
#include "workflows/PortCheck.h"
#include "workflows/SecurityStartup.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace korvane {
namespace {

// Usage text shared by usageError and the subcommand's entry built in checkSubcommand.
constexpr const char* kUsage = "check [--port N] [--probe-file NAME]";
// Every Ingenico load fetches it, so every load server has it.
constexpr const char* kDefaultProbeFile = "Secbin.pgz";

// Prints the complaint and the usage to standard error and returns the usage status 2, so callers
// can return its result directly.
int usageError(const std::string& text) {
    std::fprintf(stderr, "korvane-load check: %s\nUsage: korvane-load %s\n", text.c_str(), kUsage);
    return kExitUsage;
}

// Renewal takes a site some days; a month's notice leaves time for it.
constexpr int64_t kExpiryWarningDays = 30;

// The lines printed so far, and whether all of them were OK.
class Report {
public:
    // Returns ok unchanged so callers can write `if (!report.line(...)) return;`. allOk_ only ever
    // goes from true to false, so one FAIL anywhere decides the exit status.
    bool line(bool ok, const std::string& what, const std::string& detail) {
        print(ok ? "OK" : "FAIL", what, detail);
        allOk_ = allOk_ && ok;
        return ok;
    }
    // Something to act on soon that does not fail the check.
    void warning(const std::string& what, const std::string& detail) { print("WARN", what, detail); }
    // Read once by runCheck at the end; warning lines never touch it.
    bool allOk() const { return allOk_; }

private:
    // Line ends are normalised first, so CR and CRLF become LF and then a space. "%-4s" pads the
    // verdict so "OK", "FAIL" and "WARN" line up in four columns, and flushing after each line
    // shows each step as it finishes.
    static void print(const char* verdict, const std::string& what, const std::string& detail) {
        std::string text = ConsoleOperator::normaliseLineEnds(detail);
        // One line each: a text of several lines is joined.
        for (char& c : text)
            if (c == '\n') c = ' ';
        std::printf("%-4s %s: %s\n", verdict, what.c_str(), text.c_str());
        std::fflush(stdout);
    }

    // Starts true, so a run that prints no FAIL line exits with success.
    bool allOk_ = true;
};

// Describes the server certificate policy for the configuration line; authorities and pins
// combine. System authorities with two pins gives "certificates verified with the system's
// authorities, certificate pinned (2 fingerprints)". Pins alone give "certificate pinned (1
// fingerprint)" with no leading comma, because text is still empty.
std::string certificateCheckSummary(const ServerCertificatePolicy& policy) {
    if (policy.checksNothing()) return "no certificate check";
    std::string text;
    if (policy.authorities == ServerAuthorities::system) text = "certificates verified with the system's authorities";
    if (policy.authorities == ServerAuthorities::siteFile)
        text = "certificates verified with the authorities in " + policy.authoritiesFile;
    if (!policy.pins.empty())
        text += (text.empty() ? "" : ", ") + std::string("certificate pinned (") + std::to_string(policy.pins.size()) +
                (policy.pins.size() == 1 ? " fingerprint)" : " fingerprints)");
    return text;
}

// Names the source of the configuration path in the order checked: a non-empty --config, then a
// non-empty environment variable named by kInstallationConfigEnv, else the default location. It
// inspects only these inputs, not the path that was found.
std::string whereFound(const std::string& explicitPath) {
    if (!explicitPath.empty()) return "given by --config";
    const char* fromEnv = std::getenv(kInstallationConfigEnv);
    if (fromEnv != nullptr && *fromEnv != '\0') return std::string("given by $") + kInstallationConfigEnv;
    return "the default location";
}

// Three outcomes, each printing one line. A problem judging the file fails with that problem, and
// a file others may read fails with the suggested remedy. Otherwise the check passes.
void checkPermissions(Report& report, const std::string& path) {
    const SecretFileAccess access = judgeSecretFileAccess(path);
    if (!access.problem.empty()) {
        report.line(false, "configuration permissions", access.problem);
        return;
    }
    if (access.othersMayRead()) {
        report.line(false, "configuration permissions",
                    access.access + ": other users may read the challenge secret; " + access.remedy);
        return;
    }
    report.line(true, "configuration permissions", access.access + ", its owner's only");
}

// What the server said about the request, when it refused it.
std::string serverReason(const ServerOnlyClient& client) {
    // Parses what the client last received; headers that do not parse give an empty reason, which
    // checkHost treats as nothing to add.
    LoadServerResponse response;
    if (!response.parseHeaders(client.receiveBuffer())) return {};
    response.parseItems();
    // A missing status or "Success" is no refusal. Otherwise the server's error text is preferred,
    // falling back to "Status=" followed by the status when no error text came.
    if (response.status.empty() || response.status == "Success") return {};
    return response.errorText.empty() ? "Status=" + response.status : response.errorText;
}

// Each certificate the server showed (leaf first), and a warning while the
// server's own certificate has less than a month left.
std::string daysText(int64_t days) { return std::to_string(days) + (days == 1 ? " day" : " days"); }

// Prints one OK line per certificate, numbered from 1 as in "certificate 2 of 3", with the days
// left or "expired". The expiry warning is then judged on the first certificate only.
void reportChain(Report& report, const std::string& what, const std::vector<CertificateFacts>& chain, bool pinned) {
    // One timestamp serves the whole chain, so every line and the warning count days against the
    // same moment.
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    for (std::size_t i = 0; i < chain.size(); ++i) {
        const CertificateFacts& certificate = chain[i];
        const int64_t left = daysLeft(certificate.notAfter, now);
        report.line(true, what + ": certificate " + std::to_string(i + 1) + " of " + std::to_string(chain.size()),
                    "subject \"" + certificate.subject + "\", issuer \"" + certificate.issuer + "\", valid from " +
                        utcDateText(certificate.notBefore) + " to " + utcDateText(certificate.notAfter) + " (" +
                        (left >= 0 ? daysText(left) + " left" : "expired") + ")");
    }
    // With no chain there is no first certificate to judge, so no warning is given.
    if (chain.empty()) return;
    const int64_t left = daysLeft(chain.front().notAfter, now);
    // Example: 12 days left warns "expires in 12 days", and 30 or more days left prints no
    // warning. A negative count warns that it has expired. When pins are configured, the warning
    // also asks for the new fingerprint to be added.
    if (left < 0)
        report.warning(what + ": certificate expiry", "the server's certificate expired on " +
                                                          utcDateText(chain.front().notAfter) + "; renew it");
    else if (left < kExpiryWarningDays)
        report.warning(what + ": certificate expiry",
                       "the server's certificate expires in " + daysText(left) + ", on " +
                           utcDateText(chain.front().notAfter) + "; renew it before then" +
                           (pinned ? std::string(", and add the new certificate's fingerprint to ") + kCertificatePinKey
                                   : std::string()));
}

// One host: each step needs the one before, so the first failure ends its lines.
void checkHost(Report& report, const std::string& label, const std::string& host,
               const InstallationConfig& installation, const std::string& probeFile) {
    // Prefix for every line of this host, the label followed by the host name, e.g. "primary-host"
    // and the name.
    const std::string what = label + " " + host;
    std::string address, error;
    const bool found = TcpSocket::LookUp(host, address, error);
    // On failure the lookup's error text is the detail, and the host's remaining steps are
    // skipped.
    if (!report.line(found, what + ": name lookup", found ? host + " is " + address : error)) return;

    TcpSocket socket;
    // Only reachability is tested here: the socket is closed right after the attempt, before the
    // result is reported.
    const bool connected = socket.Connect(host, installation.port, LoadServerClient::kConnectTimeoutMs);
    socket.Close();
    if (!report.line(connected, what + ": TCP connection",
                     connected ? address + " port " + std::to_string(installation.port) : socket.LastErrorText()))
        return;

    // With the site's check first, so that a chain that passes is shown as it
    // was verified; a refused one is fetched again unchecked, to be shown.
    SecureChannel checked;
    checked.setServerCertificatePolicy(installation.serverCertificate);
    // The checked channel applies the configuration's certificate policy; its outcome decides the
    // certificate check line below.
    const bool passed = checked.Open(host, installation.port, LoadServerClient::kConnectTimeoutMs);
    // A failure that is not a certificate refusal ends this host's lines here. A refusal goes on,
    // so that the chain can still be shown.
    if (!passed && !checked.certificateRefused()) {
        report.line(false, what + ": TLS handshake", checked.LastErrorText());
        return;
    }
    SecureChannel unchecked;
    // Opened only when the checked channel was refused; no policy is set on it.
    if (!passed && !unchecked.Open(host, installation.port, LoadServerClient::kConnectTimeoutMs)) {
        report.line(false, what + ": TLS handshake", unchecked.LastErrorText());
        return;
    }
    // The chain shown comes from whichever channel completed the handshake.
    SecureChannel& shown = passed ? checked : unchecked;
    report.line(true, what + ": TLS handshake",
                shown.protocolVersion() + ", " + shown.cipherName() + ", certificate SHA-256 " +
                    shown.serverCertificateSha256());
    // pinned is true when any fingerprint is configured, which adds the fingerprint advice to an
    // expiry warning.
    reportChain(report, what, shown.serverCertificateChain(), !installation.serverCertificate.pins.empty());
    shown.Disconnect();
    // Reported after the chain, so a refused certificate is seen before the verdict; the failure
    // text comes from the checked channel.
    if (!report.line(passed, what + ": certificate check",
                     passed ? checked.certificateCheckPassedText() : checked.LastErrorText()))
        return;

    // A copy with both host fields set to the host under test, so the client given it names this
    // host only.
    InstallationConfig oneHost = installation;
    oneHost.primaryHost = host;
    oneHost.secondaryHost = host;
    // The file is fetched into memory through the job's download target and only its size is
    // reported.
    ByteArray file;
    LoadJob job;
    job.downloadTarget = &file;
    ServerOnlyClient client(oneHost, &job);
    if (client.FetchFile(probeFile)) {
        report.line(true, what + ": challenge",
                    "the secret is shared; \"" + probeFile + "\" fetched (" + std::to_string(file.size()) +
                        " bytes) and discarded");
        return;
    }
    std::string reason = client.LastErrorText();
    const std::string said = serverReason(client);
    // The server's own reason is appended only when it adds something; an empty reason, or one
    // equal to the client's text, is left out.
    if (!said.empty() && said != reason) reason += " (the server said: " + said + ")";
    report.line(false, what + ": challenge", reason);
}

// Opens the port as a load would, then identifies the RBA pad; a pad that answers is reset and the
// port closed.
void checkPort(Report& report, const std::string& portText) {
    const std::string what = "COM port " + portText;
    SerialPort port;
    std::string error;
    // decimalValue converts the text as the window's port field does, and checkAndOpenPort reports
    // a failure through error.
    if (!checkAndOpenPort(port, decimalValue(portText), kPadBaudRate, error)) {
        std::string reason = error;
        // A device access problem recorded by the failed open is added in parentheses.
        if (const std::optional<DeviceAccessProblem> problem = takeDeviceOpenFailure()) {
            std::string detail = deviceAccessProblemText(*problem);
            // Each newline becomes "; " so the detail stays on one report line. The search resumes
            // at the replaced position, which now holds ';'.
            for (std::size_t at = detail.find('\n'); at != std::string::npos; at = detail.find('\n', at))
                detail.replace(at, 1, "; ");
            reason += " (" + detail + ")";
        }
        report.line(false, what, reason);
        return;
    }
    report.line(true, what, "opened at " + std::to_string(kPadBaudRate) + " baud");
    DeviceInfo device;
    if (!RbaPad::identify(port, device, error)) {
        report.line(false, what + ": RBA identification",
                    error + " (an Equinox or Verifone pad does not answer it)");
        return;
    }
    // The reset leaves the pad at its idle screen as the identify command does; its result is not
    // checked here.
    RbaPad::sendReset(port);
    port.close();
    report.line(true, what + ": RBA identification",
                "model " + device.padModel + ", application " + device.padAppVersion + ", OEM " + device.oemId);
}

// Parses all arguments first, so a usage error exits with 2 before anything is opened.
int runCheck(const CommonOptions& common, const std::vector<std::string>& args) {
    std::string portText, probeFile = kDefaultProbeFile;
    bool portGiven = false;
    // Both options take their value either as the next argument or after "=". "--port 3" and
    // "--port=3" set the same text, and the later of repeated options wins.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& argument = args[i];
        const bool hasValue = i + 1 < args.size();
        if (argument == "--port" || argument == "--probe-file") {
            if (!hasValue) return usageError(argument + " needs a value");
            (argument == "--port" ? portText : probeFile) = args[++i];
            portGiven = portGiven || argument == "--port";
        } else if (argument.rfind("--port=", 0) == 0) {
            // 7 is the length of "--port=", so "--port=12" gives "12".
            portText = argument.substr(7);
            portGiven = true;
        } else if (argument.rfind("--probe-file=", 0) == 0) {
            // 13 is the length of "--probe-file=".
            probeFile = argument.substr(13);
        } else {
            return usageError("unexpected argument \"" + argument + "\"");
        }
    }
    // Catches "--probe-file=" with nothing after it, or an empty separate value.
    if (probeFile.empty()) return usageError("--probe-file needs a file name");

    Report report;
    const std::string path = locateInstallationConfig(common.configPath);
    const SecurityStartupResult startup = startSecurityServices(path);
    const InstallationConfigResult& installation = startup.installation;
    // A configuration that could not be used is the only failure here that exits with status 2,
    // and it prints only this line.
    if (startup.stage == SecurityStartupStage::configuration) {
        report.line(false, "configuration", startup.message);
        return kExitUsage;
    }
    const InstallationConfig& config = installation.config;
    // The OK line names the path, how it was found, both hosts, the port and the certificate
    // policy.
    report.line(true, "configuration",
                path + " (" + whereFound(common.configPath) + "), valid; load server " + config.primaryHost + ", " +
                    config.secondaryHost + " port " + std::to_string(config.port) +
                    ", " + certificateCheckSummary(config.serverCertificate));
    checkPermissions(report, path);

    // The hosts are checked only when the services started.
    const bool servicesStarted = startup.ready();
    if (report.line(servicesStarted, "security services",
                    servicesStarted ? "TLS and the challenge cipher started"
                                    : "Could Not Start SSPI or Initialize Crypto (OpenSSL's TLS or RC4 is missing)")) {
        checkHost(report, "primary-host", config.primaryHost, config, probeFile);
        checkHost(report, "secondary-host", config.secondaryHost, config, probeFile);
    }
    // The port is checked whenever --port was given, whatever the hosts showed.
    if (portGiven) checkPort(report, portText);
    return report.allOk() ? kExitSuccess : kExitFailure;
}

}  // namespace

// The subcommand's entry: its name, the usage, a one-line summary and runCheck as handler.
Subcommand checkSubcommand() {
    return {"check", kUsage, "field diagnosis: configuration, each load server host, the COM port", &runCheck};
}

}  // namespace korvane
