/*
 * Formats and judges what the platform's secure channel reports about the server's certificate.
 * The secure channel calls startHandshake, then checkPin or refuse as its engine finds problems;
 * refusal_ keeps only the first text of each handshake, so later findings never overwrite the
 * reason a technician reads. The date and fingerprint helpers give every text the same UTC and
 * colon-pair forms.
 */
#include "server/ServerCertificateCheck.h"

#include <cstdio>

namespace korvane {
namespace {

// An empty list gets its own words so the sentence in the wrongHost refusal still reads whole.
std::string namesText(const std::vector<std::string>& names) {
    if (names.empty()) return "no host name or address";
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

std::string validityText(const CertificateFacts& certificate) {
    return "valid from " + utcDateText(certificate.notBefore) + " to " + utcDateText(certificate.notAfter);
}

}  // namespace

// Pairs the digits from the left: "ABCD" gives "AB:CD", and an odd count leaves the last digit
// alone. The case is kept, so a pin matches fingerprintText's upper-case output only when written
// in upper case.
std::string colonSeparatedFingerprint(const std::string& hexDigits) {
    std::string text;
    for (std::size_t i = 0; i < hexDigits.size(); i += 2) {
        if (i > 0) text += ':';
        text += hexDigits.substr(i, 2);
    }
    return text;
}

// Each byte becomes two upper-case digits, high nibble first: 0x3F gives "3F", and {0x01, 0xAB}
// gives "01:AB".
std::string fingerprintText(const unsigned char* digest, std::size_t length) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        if (i > 0) text += ':';
        text += digits[digest[i] >> 4];
        text += digits[digest[i] & 0x0F];
    }
    return text;
}

std::string utcDateText(int64_t secondsSinceEpoch) {
    // Days to a civil date, so that no C library's time zone or range is involved.
    int64_t days = secondsSinceEpoch / 86400;
    // The remainder is negative for times before 1970, so it is moved into 0..86399 and a day
    // borrowed: -1 gives day -1, second 86399, that is 1969-12-31 23:59:59.
    int64_t seconds = secondsSinceEpoch % 86400;
    if (seconds < 0) {
        seconds += 86400;
        --days;
    }
    // The day count is shifted to start in March, so a leap day falls at the end of a shifted
    // year; an era is 400 years, 146097 days, and the rounding toward minus infinity keeps
    // negative eras right.
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t dayOfEra = days - era * 146097;
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
    const int64_t day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    // Shifted months 0..9 are March to December, 10 and 11 are January and February of the next
    // civil year, hence the year's increment.
    const int64_t month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    char text[48];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld UTC", static_cast<long long>(year),
                  static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds % 3600 / 60), static_cast<long long>(seconds % 60));
    return text;
}

int64_t daysLeft(int64_t notAfter, int64_t now) {
    const int64_t left = notAfter - now;
    // Whole days toward zero while time is left, rounded away from zero once past: 86399 seconds
    // left gives 0, one second past gives -1.
    return left >= 0 ? left / 86400 : -((-left + 86399) / 86400);
}

bool ServerCertificateCheck::checkPin(const std::string& receivedFingerprint) {
    if (!checksPin()) return true;
    std::string expected;
    for (const std::string& pin : policy_.pins) {
        const std::string pinned = colonSeparatedFingerprint(pin);
        // An empty received fingerprint never matches, even a pin that formats to nothing.
        if (!receivedFingerprint.empty() && receivedFingerprint == pinned) return true;
        expected += (expected.empty() ? "SHA-256 " : " or SHA-256 ") + pinned;
    }
    // A refusal already recorded this handshake stays; the list of expected pins is built anyway.
    if (refusal_.empty())
        refusal_ = "The load server's certificate does not match the installation's pin: expected " + expected +
                   ", received " +
                   (receivedFingerprint.empty() ? std::string("no certificate") : "SHA-256 " + receivedFingerprint) +
                   ".";
    return false;
}

void ServerCertificateCheck::refuse(CertificateProblem problem, const CertificateFacts& certificate,
                                    const std::string& detail) {
    // The first problem reported in a handshake is the one shown.
    if (!refusal_.empty()) return;
    const std::string named = "\"" + certificate.subject + "\"";
    switch (problem) {
    case CertificateProblem::untrustedIssuer:
        refusal_ = "The load server's certificate is not trusted: its issuer \"" + certificate.issuer +
                   "\" is not among " + authoritiesText() + ".";
        break;
    case CertificateProblem::selfSigned:
        refusal_ = "The load server's certificate is not trusted: " + named +
                   " is self-signed and not among " + authoritiesText() + ".";
        break;
    case CertificateProblem::expired:
        refusal_ = "The load server's certificate " + named + " expired on " + utcDateText(certificate.notAfter) +
                   " (" + validityText(certificate) + ").";
        break;
    case CertificateProblem::notYetValid:
        refusal_ = "The load server's certificate " + named + " is not valid until " +
                   utcDateText(certificate.notBefore) + " (" + validityText(certificate) + ").";
        break;
    case CertificateProblem::wrongHost:
        refusal_ = "The load server's certificate is not for host \"" + host_ + "\": it names " +
                   namesText(certificate.names) + ".";
        break;
    case CertificateProblem::pinMismatch:
        // The pin text comes from checkPin; with no pin configured it returns true and records
        // nothing.
        checkPin(certificate.sha256);
        break;
    case CertificateProblem::other:
        refusal_ = "The load server's certificate " + named + " could not be verified against " + authoritiesText() +
                   ": " + detail + ".";
        break;
    }
}

std::string ServerCertificateCheck::authoritiesText() const {
    switch (policy_.authorities) {
    // The text names the configuration key, so a technician sees which setting chose these
    // authorities.
    case ServerAuthorities::system: return "the system's trusted authorities (" + std::string(kServerCaKey) + " = system)";
    case ServerAuthorities::siteFile:
        return "the site's authorities in " + policy_.authoritiesFile + " (" + kServerCaFileKey + ")";
    case ServerAuthorities::none: break;
    }
    // Reached for ServerAuthorities::none and for any value outside the cases.
    return "no authorities";
}

// Empty when pins are set but neither authorities nor the pin check apply is impossible:
// checksNothing covers that case first.
std::string ServerCertificateCheck::passedText() const {
    if (checksNothing())
        return std::string("no certificate check is configured (") + kServerCaKey + ", " + kServerCaFileKey + ", " +
               kCertificatePinKey + " unset)";
    std::string text;
    if (checksAuthorities()) text = "chain verified to " + authoritiesText() + ", dates valid, names \"" + host_ + "\"";
    // With authorities and a pin both set, the two parts are joined with "; ".
    if (checksPin()) text += (text.empty() ? "" : "; ") + std::string("matches ") + kCertificatePinKey;
    return text;
}

}  // namespace korvane
