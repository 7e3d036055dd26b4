// The site's check of the load server's certificate on Windows, with
// CryptoAPI: Schannel runs with manual validation, so the chain, its dates
// and the host are judged here once each handshake is done.
#include "server/win32/CertificateCheck.h"

#include "server/FormatText.h"

#include <schannel.h>

#include <cstddef>
#include <cstring>

namespace korvane {
namespace {

// Each PEM block is cut from the first marker to the end of the matching end marker, so text
// between blocks is never decoded.
constexpr char kBeginCertificate[] = "-----BEGIN CERTIFICATE-----";
constexpr char kEndCertificate[] = "-----END CERTIFICATE-----";
// Certificates from the site's file are added with both encodings set, as the store calls expect.
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// The engine configuration as Windows 7 defines it, hExclusiveRoot its last
// store: the size every system from then on, and Wine, take.
constexpr DWORD kEngineConfigSize =
    static_cast<DWORD>(offsetof(CERT_CHAIN_ENGINE_CONFIG, hExclusiveTrustedPeople) + sizeof(HCERTSTORE));

// Revocation is not asked for, and nesting of dates is no longer judged.
constexpr DWORD kIgnoredTrustErrors =
    CERT_TRUST_IS_NOT_TIME_NESTED | CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;
// Any of these trust bits makes judgeChain treat the chain as not reaching a trusted authority,
// before host or dates are looked at.
constexpr DWORD kUntrustedErrors = CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN |
                                   CERT_TRUST_IS_NOT_SIGNATURE_VALID | CERT_TRUST_IS_CYCLIC;

// Turns a FILETIME into whole seconds since 1970, the unit that notBefore, notAfter and secondsNow
// share with the Linux side.
int64_t fileTimeSeconds(const FILETIME& time) {
    // The two 32-bit halves form one unsigned 64-bit tick count, then become signed so that dates
    // before 1970 can go negative.
    const int64_t ticks = static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
    // 100 ns ticks since 1601; floored, so that a date before 1970 stays in its second.
    const int64_t sinceEpoch = ticks - 116444736000000000LL;
    // The division rounds toward minus infinity. A value of 15000000 ticks gives 1, while -1 tick
    // and -10000000 ticks both give -1, so a pre-1970 instant is never pulled up into a later
    // second.
    return sinceEpoch >= 0 ? sinceEpoch / 10000000 : -((-sinceEpoch + 9999999) / 10000000);
}

// Converts a NUL-terminated UTF-16 string to UTF-8 in two calls: one to measure, one to fill. A
// null or empty input yields an empty string.
std::string narrow(const wchar_t* text) {
    if (text == nullptr || *text == L'\0') return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    // The measured size counts the terminator, so 1 or less means nothing to copy, and 0 means the
    // conversion failed.
    if (size <= 1) return {};
    std::string result(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
    // Drops the terminator that WideCharToMultiByte wrote into the buffer.
    result.resize(static_cast<std::size_t>(size - 1));
    return result;
}

// The reverse of narrow. An empty or unconvertible input yields an empty wide string, which
// verifyChain then treats as having no server name.
std::wstring wide(const std::string& text) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    if (size <= 1) return {};
    std::wstring result(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, result.data(), size);
    result.resize(static_cast<std::size_t>(size - 1));
    return result;
}

// OpenSSL's short names, which the Linux side's texts use; others by number.
std::string attributeName(const char* oid) {
    // Maps attribute OIDs to short names. The lookup is linear, which is fine for this handful of
    // entries.
    static const struct {
        const char* oid;
        const char* name;
    } known[] = {
        {szOID_COMMON_NAME, "CN"},
        {szOID_ORGANIZATION_NAME, "O"},
        {szOID_ORGANIZATIONAL_UNIT_NAME, "OU"},
        {szOID_COUNTRY_NAME, "C"},
        {szOID_STATE_OR_PROVINCE_NAME, "ST"},
        {szOID_LOCALITY_NAME, "L"},
        {szOID_STREET_ADDRESS, "street"},
        {szOID_POSTAL_CODE, "postalCode"},
        {szOID_DEVICE_SERIAL_NUMBER, "serialNumber"},
        {szOID_SUR_NAME, "SN"},
        {szOID_GIVEN_NAME, "GN"},
        {szOID_TITLE, "title"},
        {szOID_RSA_emailAddr, "emailAddress"},
        {szOID_DOMAIN_COMPONENT, "DC"},
        {"0.9.2342.19200300.100.1.1", "UID"},
    };
    for (const auto& entry : known)
        if (std::strcmp(entry.oid, oid) == 0) return entry.name;
    // An attribute not in the table keeps its dotted OID as its name.
    return oid;
}

// Escaped as RFC 2253 asks, UTF-8 left as it is.
std::string escapedValue(const std::string& value) {
    // Builds the escaped text one byte at a time, so multi-byte UTF-8 sequences pass through
    // untouched.
    std::string text;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(value[i]);
        // Control bytes and DEL become a backslash and two hex digits, so a newline byte is
        // written as \0A.
        if (c < 0x20 || c == 0x7F) {
            text += formatText("\\%02X", c);
            continue;
        }
        const bool special = std::strchr(",+\"\\<>;", c) != nullptr || (i == 0 && (c == '#' || c == ' ')) ||
                             (i + 1 == value.size() && c == ' ');
        if (special) text += '\\';
        text += static_cast<char>(c);
    }
    return text;
}

// "CN=localhost, O=Site": the order the certificate holds, as the Linux side
// prints names. Built here, as CertNameToStr quotes some values whatever
// its flags say (Wine's does).
std::string nameText(const CERT_NAME_BLOB& name) {
    // CRYPT_DECODE_ALLOC_FLAG makes the decoder allocate info, which the LocalFree below releases.
    // A name that does not decode gives an empty string.
    CERT_NAME_INFO* info = nullptr;
    DWORD size = 0;
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_NAME, name.pbData, name.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr,
                             &info, &size))
        return {};
    std::string text;
    for (DWORD r = 0; r < info->cRDN; ++r) {
        const CERT_RDN& rdn = info->rgRDN[r];
        for (DWORD a = 0; a < rdn.cRDNAttr; ++a) {
            CERT_RDN_ATTR& attribute = rdn.rgRDNAttr[a];
            // RDNs are joined with ", " and the attributes of a multi-valued RDN with " + ", as in
            // "CN=a + UID=b, O=Site".
            if (!text.empty()) text += a == 0 ? ", " : " + ";
            // The first call only measures. The length includes the terminator, and a zero length
            // still gets a one-character buffer so that data() is writable.
            const DWORD length = CertRDNValueToStrW(attribute.dwValueType, &attribute.Value, nullptr, 0);
            std::wstring value(length > 0 ? length : 1, L'\0');
            CertRDNValueToStrW(attribute.dwValueType, &attribute.Value, value.data(), static_cast<DWORD>(value.size()));
            text += attributeName(attribute.pszObjId) + "=" + escapedValue(narrow(value.c_str()));
        }
    }
    LocalFree(info);
    return text;
}

// Accepts only four dotted decimal parts, each 0 to 255 with no leading zero. Anything else gives
// an empty vector, which callers read as "not an address".
std::vector<uint8_t> ipv4Bytes(const std::string& text) {
    std::vector<uint8_t> bytes;
    std::size_t start = 0;
    for (int part = 0; part < 4; ++part) {
        const std::size_t dot = text.find('.', start);
        // A dot must follow each of the first three parts and must not follow the fourth. "1.2.3"
        // fails at the third part, and "1.2.3.4.5" fails at the fourth.
        if ((part < 3) != (dot != std::string::npos)) return {};
        const std::string digits = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (digits.empty() || digits.size() > 3 || (digits.size() > 1 && digits[0] == '0')) return {};
        unsigned value = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') return {};
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (value > 255) return {};
        bytes.push_back(static_cast<uint8_t>(value));
        // At the last part dot is npos, so start wraps around. The loop ends before start is used
        // again.
        start = dot + 1;
    }
    return bytes;
}

// Colon-separated groups, an IPv4 address allowed at the end.
bool appendIpv6Groups(const std::string& part, bool addressAtEnd, std::vector<uint8_t>& bytes) {
    // An empty side of "::" adds nothing and still succeeds. That is how "::1" and "fe80::" parse.
    if (part.empty()) return true;
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = part.find(':', start);
        const std::string group = part.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (colon == std::string::npos && addressAtEnd && group.find('.') != std::string::npos) {
            const std::vector<uint8_t> v4 = ipv4Bytes(group);
            if (v4.empty()) return false;
            bytes.insert(bytes.end(), v4.begin(), v4.end());
            return true;
        }
        // Each hex group holds one to four digits, so its value fits in 16 bits and becomes two
        // bytes, high byte first.
        if (group.empty() || group.size() > 4) return false;
        unsigned value = 0;
        for (char c : group) {
            unsigned digit = 0;
            if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
            else return false;
            value = value * 16 + digit;
        }
        bytes.push_back(static_cast<uint8_t>(value >> 8));
        bytes.push_back(static_cast<uint8_t>(value & 0xFF));
        if (colon == std::string::npos) return true;
        start = colon + 1;
    }
}

// Parses an IPv6 text to 16 bytes, expanding one "::" into zero groups. Any failure gives an empty
// vector.
std::vector<uint8_t> ipv6Bytes(const std::string& text) {
    std::vector<uint8_t> head;
    const std::size_t gap = text.find("::");
    if (gap == std::string::npos) {
        if (!appendIpv6Groups(text, true, head) || head.size() != 16) return {};
        return head;
    }
    // A second "::" is refused, as is ":::" because the search restarts one character after the
    // first gap.
    if (text.find("::", gap + 1) != std::string::npos) return {};
    std::vector<uint8_t> tail;
    // At most 14 bytes may be written out, so "::" always stands for at least one zero group.
    if (!appendIpv6Groups(text.substr(0, gap), false, head) || !appendIpv6Groups(text.substr(gap + 2), true, tail) ||
        head.size() + tail.size() > 14)
        return {};
    // Pads with zeros so the tail lands at the end. For "fe80::1" the head {fe,80} grows to 14
    // bytes, then {00,01} is appended, giving 16.
    head.resize(16 - tail.size(), 0);
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

std::vector<uint8_t> addressBytes(const std::string& text) {
    // Any colon means IPv6, so a text like "host:443" fails to parse and counts as a name, not an
    // address.
    if (text.find(':') != std::string::npos) return ipv6Bytes(text);
    return ipv4Bytes(text);
}

// As inet_ntop writes them: dotted IPv4; IPv6 in lower case with the
// longest run of zero groups as "::".
std::string addressText(const BYTE* bytes, DWORD length) {
    // Only 4-byte and 16-byte entries are formatted. Any other length shows as "?", which never
    // parses as an address.
    if (length == 4) return formatText("%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
    if (length != 16) return "?";
    unsigned groups[8];
    for (int i = 0; i < 8; ++i) groups[i] = static_cast<unsigned>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
    int bestStart = -1, bestLength = 0;
    // Finds the first longest run of at least two zero groups. A single zero group stays written
    // out, and a later run of equal length does not replace an earlier one.
    for (int i = 0; i < 8;) {
        int run = 0;
        while (i + run < 8 && groups[i + run] == 0) ++run;
        if (run > bestLength && run >= 2) {
            bestStart = i;
            bestLength = run;
        }
        i += run > 0 ? run : 1;
    }
    std::string text;
    for (int i = 0; i < 8; ++i) {
        // For 2001:db8:0:0:0:0:0:1 the run starts at group 2 with length 5. The text reaches
        // "2001:db8::", i jumps to 6 and then steps to 7, and "1" is added without a colon, giving
        // "2001:db8::1".
        if (i == bestStart) {
            text += "::";
            i += bestLength - 1;
            continue;
        }
        // No colon is added right after "::", so a leading run gives "::1" and not ":::1".
        if (!text.empty() && text.back() != ':') text += ':';
        text += formatText("%x", groups[i]);
    }
    return text;
}

std::vector<std::string> alternativeNames(PCCERT_CONTEXT certificate) {
    std::vector<std::string> names;
    const CERT_INFO* info = certificate->pCertInfo;
    // The newer alternative-name extension is preferred, and the older OID is used only when the
    // newer one is absent.
    PCERT_EXTENSION extension = CertFindExtension(szOID_SUBJECT_ALT_NAME2, info->cExtension, info->rgExtension);
    if (extension == nullptr)
        extension = CertFindExtension(szOID_SUBJECT_ALT_NAME, info->cExtension, info->rgExtension);
    if (extension == nullptr) return names;
    CERT_ALT_NAME_INFO* decoded = nullptr;
    DWORD size = 0;
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData, extension->Value.cbData,
                             CRYPT_DECODE_ALLOC_FLAG, nullptr, &decoded, &size))
        return names;
    // Only DNS and IP entries are kept, in extension order, with the "DNS:" and "IP:" prefixes
    // that namesHost looks for. Other entry kinds are dropped.
    for (DWORD i = 0; i < decoded->cAltEntry; ++i) {
        const CERT_ALT_NAME_ENTRY& entry = decoded->rgAltEntry[i];
        if (entry.dwAltNameChoice == CERT_ALT_NAME_DNS_NAME)
            names.push_back("DNS:" + narrow(entry.pwszDNSName));
        else if (entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS)
            names.push_back("IP:" + addressText(entry.IPAddress.pbData, entry.IPAddress.cbData));
    }
    LocalFree(decoded);
    return names;
}

// Compares the subject and issuer names only. The signature is not checked, so a certificate that
// merely names itself counts as self-issued.
bool selfIssued(PCCERT_CONTEXT certificate) {
    return CertCompareCertificateName(X509_ASN_ENCODING, &certificate->pCertInfo->Subject,
                                      &certificate->pCertInfo->Issuer) != FALSE;
}

// Two contexts are the same certificate when their DER encodings match byte for byte.
bool sameCertificate(PCCERT_CONTEXT one, PCCERT_CONTEXT other) {
    return one->cbCertEncoded == other->cbCertEncoded &&
           std::memcmp(one->pbCertEncoded, other->pbCertEncoded, one->cbCertEncoded) == 0;
}

// Byte for byte, whatever the engine made of the store it was given.
bool storeHolds(HCERTSTORE store, PCCERT_CONTEXT certificate) {
    PCCERT_CONTEXT entry = nullptr;
    // Each call frees the previous entry, so only a match has to be freed by hand. A full pass
    // ends with entry null.
    while ((entry = CertEnumCertificatesInStore(store, entry)) != nullptr) {
        if (sameCertificate(entry, certificate)) {
            CertFreeCertificateContext(entry);
            return true;
        }
    }
    return false;
}

bool equalIgnoringCase(const std::string& one, const std::string& other) {
    if (one.size() != other.size()) return false;
    for (std::size_t i = 0; i < one.size(); ++i) {
        // Folds only ASCII letters, which is what DNS names compare with. Other bytes must match
        // exactly.
        char a = one[i], b = other[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

bool dnsNameMatches(const std::string& pattern, const std::string& host) {
    // An exact name matches whatever it contains, so only the wildcard form is limited below.
    if (equalIgnoringCase(pattern, host)) return true;
    // A whole first label of "*" only, over at least two more labels.
    if (pattern.size() < 3 || pattern.compare(0, 2, "*.") != 0) return false;
    const std::string rest = pattern.substr(2);
    // "*.test" is refused because it leaves a single label. A '*' anywhere past the first label is
    // refused too.
    if (rest.find('.') == std::string::npos || rest.find('*') != std::string::npos) return false;
    const std::size_t dot = host.find('.');
    // Replaces exactly one non-empty host label. "*.site.test" matches "a.site.test" but not
    // "site.test", "a.b.site.test" or ".site.test".
    return dot != std::string::npos && dot > 0 && equalIgnoringCase(host.substr(dot + 1), rest);
}

// Gives one reason, chosen in the order wrong usage, then distrust, then revocation. The hex codes
// are always appended, so an unnamed failure still shows its numbers.
std::string otherDetail(const ChainFindings& findings, DWORD trustErrors) {
    std::string words;
    if ((trustErrors & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) != 0 ||
        findings.policyError == static_cast<DWORD>(CERT_E_WRONG_USAGE))
        words = "it is not meant for a TLS server, ";
    else if ((trustErrors & CERT_TRUST_IS_EXPLICIT_DISTRUST) != 0)
        words = "the system distrusts it, ";
    else if ((trustErrors & CERT_TRUST_IS_REVOKED) != 0 || findings.policyError == static_cast<DWORD>(CERT_E_REVOKED))
        words = "it is revoked, ";
    return words + formatText("chain status 0x%08X, SSL policy status 0x%08X", static_cast<unsigned>(trustErrors),
                              static_cast<unsigned>(findings.policyError));
}

// The chain, host and dates of `leaf` against the policy's authorities.
bool verifyChain(ServerCertificateCheck& check, PCCERT_CONTEXT leaf, std::vector<CertificateFacts>& verified) {
    // The destructor frees the chain before the engine that built it, and the engine before the
    // store it reads.
    struct Resources {
        HCERTSTORE authorities = nullptr;
        HCERTCHAINENGINE engine = nullptr;  // null: the system's own, over its root store
        PCCERT_CHAIN_CONTEXT chain = nullptr;
        ~Resources() {
            if (chain != nullptr) CertFreeCertificateChain(chain);
            if (engine != nullptr) CertFreeCertificateChainEngine(engine);
            if (authorities != nullptr) CertCloseStore(authorities, 0);
        }
    } held;

    // For any other authority setting, no store is opened, engine stays null, and the system's
    // roots are used.
    if (check.policy().authorities == ServerAuthorities::siteFile) {
        std::string problem;
        held.authorities = pemCertificateStore(check.policy().authoritiesPem, problem);
        if (held.authorities == nullptr) {
            check.refuse(CertificateProblem::other, certificateFacts(leaf), problem);
            return false;
        }
        // The site's file is the only trust anchor: the system's roots take no part.
        CERT_CHAIN_ENGINE_CONFIG config{};
        config.cbSize = kEngineConfigSize;
        config.hExclusiveRoot = held.authorities;
        if (!CertCreateCertificateChainEngine(&config, &held.engine)) {
            check.refuse(CertificateProblem::other, certificateFacts(leaf),
                         formatText("no chain engine takes its certificates (error 0x%08X)",
                                    static_cast<unsigned>(GetLastError())));
            return false;
        }
    }

    // The usage OID is copied into a writable array because rgpszUsageIdentifier takes non-const
    // strings.
    char serverAuthentication[] = szOID_PKIX_KP_SERVER_AUTH;
    LPSTR usages[] = {serverAuthentication};
    CERT_CHAIN_PARA parameters{};
    parameters.cbSize = sizeof parameters;
    // USAGE_MATCH_TYPE_AND with one identifier means the whole chain must allow TLS server
    // authentication.
    parameters.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    parameters.RequestedUsage.Usage.cUsageIdentifier = 1;
    parameters.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    // The server's intermediates are in the leaf's store.
    if (!CertGetCertificateChain(held.engine, leaf, nullptr, leaf->hCertStore, &parameters, 0, nullptr, &held.chain)) {
        check.refuse(CertificateProblem::other, certificateFacts(leaf),
                     formatText("no chain could be built (error 0x%08X)", static_cast<unsigned>(GetLastError())));
        return false;
    }

    ChainFindings findings;
    findings.trustErrors = held.chain->TrustStatus.dwErrorStatus;
    // Only the first simple chain is read. Its element 0 is the leaf and its last element is the
    // top of the chain.
    if (held.chain->cChain > 0) {
        const CERT_SIMPLE_CHAIN* simple = held.chain->rgpChain[0];
        for (DWORD i = 0; i < simple->cElement; ++i) {
            const CERT_CHAIN_ELEMENT* element = simple->rgpElement[i];
            findings.chain.push_back(ChainElement{certificateFacts(element->pCertContext),
                                                  element->TrustStatus.dwErrorStatus,
                                                  selfIssued(element->pCertContext)});
        }
        // Whatever a system makes of hExclusiveRoot, the chain must end at
        // one of the file's own certificates.
        if (held.authorities != nullptr && simple->cElement > 0) {
            PCCERT_CONTEXT top = simple->rgpElement[simple->cElement - 1]->pCertContext;
            // Compares the top certificate with the file's own bytes, so a chain the engine
            // anchored elsewhere is still marked untrusted.
            findings.endsAtAnAuthority = storeHolds(held.authorities, top);
        }
    }

    // An address is left to namesHost alone: Wine's SSL policy refuses an
    // address its own IP entry, and Windows' says nothing of addresses.
    std::wstring serverName = wide(check.host());
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    // For an address or an empty host, no server name is passed, so the SSL policy only judges
    // trust, usage and dates.
    ssl.pwszServerName = isAddress(check.host()) || serverName.empty() ? nullptr : serverName.data();
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    // If the policy call itself fails, policyError is forced to be nonzero, so judgeChain never
    // reads that failure as a pass.
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, held.chain, &policy, &status))
        findings.policyError = GetLastError() != 0 ? GetLastError() : static_cast<DWORD>(E_FAIL);
    else
        findings.policyError = status.dwError;

    // verified is filled before judging, so the caller sees the built chain even when it is
    // refused.
    verified.clear();
    for (const ChainElement& element : findings.chain) verified.push_back(element.facts);
    const ChainVerdict verdict = judgeChain(findings, check.host(), secondsNow());
    if (verdict.passed) return true;
    // An element index past the chain, which an empty chain gives, falls back to the leaf's facts.
    const bool named = verdict.element < findings.chain.size();
    check.refuse(verdict.problem, named ? findings.chain[verdict.element].facts : certificateFacts(leaf),
                 verdict.detail);
    return false;
}

}  // namespace

// Returns the SHA-256 fingerprint of DER bytes, or an empty string if any provider or hash step
// fails.
std::string derSha256(const unsigned char* der, std::size_t length) {
    // SHA-256 needs the AES provider type; the base RSA providers lack it.
    HCRYPTPROV provider = 0;
    // CRYPT_VERIFYCONTEXT needs no key container, since only hashing is done.
    if (!CryptAcquireContextA(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) return {};
    HCRYPTHASH hash = 0;
    unsigned char digest[32];
    DWORD digestLength = sizeof digest;
    const bool done = CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash) &&
                      CryptHashData(hash, der, static_cast<DWORD>(length), 0) &&
                      CryptGetHashParam(hash, HP_HASHVAL, digest, &digestLength, 0) && digestLength == sizeof digest;
    // The hash is destroyed only if it was created, and the provider is released on every path
    // after it was acquired.
    if (hash != 0) CryptDestroyHash(hash);
    CryptReleaseContext(provider, 0);
    return done ? fingerprintText(digest, digestLength) : std::string();
}

// Asks the Schannel context for the peer's certificate. On success the caller owns the returned
// context and must free it.
PCCERT_CONTEXT remoteCertificate(const SecurityCredential& credential, CtxtHandle& context) {
    PCCERT_CONTEXT certificate = nullptr;
    if (credential.functions->QueryContextAttributesA(&context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate) !=
        SEC_E_OK)
        return nullptr;
    return certificate;
}

// Gives an empty string when the server showed no certificate or the hash failed, and frees the
// context either way.
std::string leafCertificateSha256(const SecurityCredential& credential, CtxtHandle& context) {
    PCCERT_CONTEXT certificate = remoteCertificate(credential, context);
    if (certificate == nullptr) return {};
    std::string fingerprint = derSha256(certificate->pbCertEncoded, certificate->cbCertEncoded);
    CertFreeCertificateContext(certificate);
    return fingerprint;
}

CertificateFacts certificateFacts(PCCERT_CONTEXT certificate) {
    CertificateFacts facts;
    // A null certificate yields default facts, which is how refusals without a certificate are
    // still reported.
    if (certificate == nullptr) return facts;
    facts.subject = nameText(certificate->pCertInfo->Subject);
    facts.issuer = nameText(certificate->pCertInfo->Issuer);
    // Dates are converted to Unix seconds here so that judgeChain can compare them with secondsNow
    // without touching CryptoAPI.
    facts.notBefore = fileTimeSeconds(certificate->pCertInfo->NotBefore);
    facts.notAfter = fileTimeSeconds(certificate->pCertInfo->NotAfter);
    facts.names = alternativeNames(certificate);
    facts.sha256 = derSha256(certificate->pbCertEncoded, certificate->cbCertEncoded);
    return facts;
}

// Loads every PEM certificate of the site's file into a new memory store that the caller must
// close. It returns null with problem set if the store cannot be made, if any block fails, or if
// there are no blocks.
HCERTSTORE pemCertificateStore(const std::string& pem, std::string& problem) {
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
    if (store == nullptr) {
        problem =
            formatText("no memory store for its certificates (error 0x%08X)", static_cast<unsigned>(GetLastError()));
        return nullptr;
    }
    int count = 0;
    // Each pass starts the next search at the end of the block just read, so blocks are taken in
    // file order.
    for (std::size_t at = pem.find(kBeginCertificate); at != std::string::npos; at = pem.find(kBeginCertificate, at)) {
        const std::size_t end = pem.find(kEndCertificate, at);
        // A begin marker with no end marker after it ends the scan. Earlier blocks are kept, and
        // if there were none, the file counts as holding no certificate.
        if (end == std::string::npos) break;
        const std::size_t blockEnd = end + sizeof kEndCertificate - 1;
        const std::string block = pem.substr(at, blockEnd - at);
        at = blockEnd;
        // count numbers blocks from 1, so the error message names the block that failed.
        ++count;
        DWORD size = 0;
        std::vector<BYTE> der;
        // The first call only measures the DER size. CRYPT_STRING_BASE64HEADER makes it read the
        // markers itself.
        bool added = CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                                          nullptr, &size, nullptr, nullptr) &&
                     size > 0;
        if (added) {
            der.resize(size);
            added = CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                                         der.data(), &size, nullptr, nullptr) &&
                    CertAddEncodedCertificateToStore(store, kEncoding, der.data(), size, CERT_STORE_ADD_USE_EXISTING,
                                                     nullptr);
        }
        if (!added) {
            problem = formatText("certificate %d of the file cannot be read (error 0x%08X)", count,
                                 static_cast<unsigned>(GetLastError()));
            CertCloseStore(store, 0);
            return nullptr;
        }
    }
    if (count == 0) {
        problem = "the file holds no certificate";
        CertCloseStore(store, 0);
        return nullptr;
    }
    return store;
}

// A host is an address when it parses as IPv4 or IPv6 under the strict rules above.
bool isAddress(const std::string& host) { return !addressBytes(host).empty(); }

bool namesHost(const std::vector<std::string>& names, const std::string& host) {
    if (host.empty()) return false;
    const std::vector<uint8_t> address = addressBytes(host);
    for (const std::string& name : names) {
        if (!address.empty()) {
            // Addresses are compared as bytes, so "::1" matches "IP:0:0:0:0:0:0:0:1".
            if (name.compare(0, 3, "IP:") == 0 && addressBytes(name.substr(3)) == address) return true;
        } else if (name.compare(0, 4, "DNS:") == 0 && dnsNameMatches(name.substr(4), host)) {
            return true;
        }
    }
    return false;
}

// Judges findings in a fixed order: an empty chain, then trust, then the host, then dates, then
// any leftover error. The first failure found is the verdict.
ChainVerdict judgeChain(const ChainFindings& findings, const std::string& host, int64_t now) {
    ChainVerdict verdict;
    // Sets the verdict fields and returns a copy of it. The element indexes findings.chain, with 0
    // for the leaf.
    const auto refuse = [&verdict](CertificateProblem problem, std::size_t element, std::string detail = {}) {
        verdict.passed = false;
        verdict.problem = problem;
        verdict.element = element;
        verdict.detail = std::move(detail);
        return verdict;
    };
    const std::vector<ChainElement>& chain = findings.chain;
    // Masks off the ignored bits, so a chain whose only flag is unknown revocation still passes.
    const DWORD trustErrors = findings.trustErrors & ~kIgnoredTrustErrors;
    const DWORD policyError = findings.policyError;
    if (chain.empty()) return refuse(CertificateProblem::other, 0, otherDetail(findings, trustErrors));
    const std::size_t last = chain.size() - 1;

    // The policy may report one error only; the chain's status has them all.
    const bool untrusted = (trustErrors & kUntrustedErrors) != 0 || !findings.endsAtAnAuthority ||
                           policyError == static_cast<DWORD>(CERT_E_UNTRUSTEDROOT) ||
                           policyError == static_cast<DWORD>(CERT_E_CHAINING) ||
                           policyError == static_cast<DWORD>(CERT_E_UNTRUSTEDCA) ||
                           policyError == static_cast<DWORD>(TRUST_E_CERT_SIGNATURE);
    if (untrusted) {
        // A lone certificate that names itself as issuer is reported as self-signed, not as having
        // an untrusted issuer.
        if (last == 0 && chain[0].selfIssued) return refuse(CertificateProblem::selfSigned, 0);
        // A signature that does not verify names the certificate that bears it.
        for (std::size_t i = 0; i < chain.size(); ++i)
            if ((chain[i].trustErrors & CERT_TRUST_IS_NOT_SIGNATURE_VALID) != 0)
                return refuse(CertificateProblem::untrustedIssuer, i);
        // With no bad signature, the top of the chain is named, since that is where trust ran out.
        return refuse(CertificateProblem::untrustedIssuer, last);
    }

    // Only the subject alternative names count: no falling back to the
    // common name, which the SSL policy would do for a leaf without them.
    if (policyError == static_cast<DWORD>(CERT_E_CN_NO_MATCH) || !namesHost(chain[0].facts.names, host))
        return refuse(CertificateProblem::wrongHost, 0);

    // Dates come after trust and host, so an expired certificate for the wrong host is reported as
    // the wrong host.
    if ((trustErrors & CERT_TRUST_IS_NOT_TIME_VALID) != 0 || policyError == static_cast<DWORD>(CERT_E_EXPIRED)) {
        // From the authority down, as OpenSSL meets them on the Linux side.
        for (std::size_t i = chain.size(); i-- > 0;) {
            // The first failing element from the top is named, so an expired authority wins over
            // an expired leaf.
            if (now < chain[i].facts.notBefore) return refuse(CertificateProblem::notYetValid, i);
            if (now > chain[i].facts.notAfter) return refuse(CertificateProblem::expired, i);
        }
        // The clock moved on since the engine looked: its mark decides.
        for (std::size_t i = chain.size(); i-- > 0;)
            if ((chain[i].trustErrors & CERT_TRUST_IS_NOT_TIME_VALID) != 0) {
                // Picks the bound that now is nearer to. With notBefore 1000, notAfter 2000 and
                // now 1900, 900 is not less than 100, so the element is reported as expired.
                const bool early = now - chain[i].facts.notBefore < chain[i].facts.notAfter - now;
                return refuse(early ? CertificateProblem::notYetValid : CertificateProblem::expired, i);
            }
        // If no element carries the mark, the leaf is reported as expired.
        return refuse(CertificateProblem::expired, 0);
    }

    // Any error left over, such as a wrong usage or a revocation reported by the policy, refuses
    // at the leaf with a detail text.
    if (trustErrors != 0 || policyError != 0)
        return refuse(CertificateProblem::other, 0, otherDetail(findings, trustErrors));
    // With no refusal, the verdict is returned exactly as it was constructed.
    return verdict;
}

bool acceptServerCertificate(ServerCertificateCheck& check, PCCERT_CONTEXT leaf,
                             std::vector<CertificateFacts>& verified) {
    // verified is emptied first, so a check that skips chain building leaves no facts from an
    // earlier handshake.
    verified.clear();
    // When nothing is checked, no refusal can be recorded and the connection is accepted.
    if (check.checksNothing()) return true;
    if (check.checksAuthorities()) {
        if (leaf == nullptr)
            check.refuse(CertificateProblem::other, CertificateFacts{}, "the server showed no certificate");
        else
            verifyChain(check, leaf, verified);
    }
    // The pin is checked even after a chain refusal. A missing certificate is pinned against an
    // empty fingerprint.
    if (check.checksPin()) check.checkPin(leaf != nullptr ? derSha256(leaf->pbCertEncoded, leaf->cbCertEncoded) : "");
    // Accepted only when neither the chain check nor the pin check left a refusal on check.
    return check.refusal().empty();
}

// Lists what the server sent: the leaf first, then issuers found by subject name in the leaf's
// store, then any other certificates in that store.
std::vector<CertificateFacts> sentChain(PCCERT_CONTEXT leaf) {
    std::vector<CertificateFacts> chain;
    if (leaf == nullptr) return chain;
    // Every listed context holds its own reference, released once its facts are taken.
    std::vector<PCCERT_CONTEXT> listed{CertDuplicateCertificateContext(leaf)};
    const auto isListed = [&listed](PCCERT_CONTEXT certificate) {
        for (PCCERT_CONTEXT entry : listed)
            if (sameCertificate(entry, certificate)) return true;
        return false;
    };
    HCERTSTORE store = leaf->hCertStore;
    // The walk stops at a self-issued certificate, or when the store has no unlisted certificate
    // with the issuer's name.
    for (PCCERT_CONTEXT current = leaf; store != nullptr && !selfIssued(current);) {
        PCCERT_CONTEXT issuer = nullptr;
        do {
            issuer = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_NAME,
                                                &current->pCertInfo->Issuer, issuer);
        } while (issuer != nullptr && isListed(issuer));
        if (issuer == nullptr) break;
        listed.push_back(issuer);
        current = issuer;
    }
    PCCERT_CONTEXT entry = nullptr;
    // Certificates that are not on the issuer path keep their store order after it, so nothing
    // sent is left out.
    while (store != nullptr && (entry = CertEnumCertificatesInStore(store, entry)) != nullptr)
        if (!isListed(entry)) listed.push_back(CertDuplicateCertificateContext(entry));
    for (PCCERT_CONTEXT certificate : listed) {
        chain.push_back(certificateFacts(certificate));
        CertFreeCertificateContext(certificate);
    }
    return chain;
}

// Current UTC time in Unix seconds, the clock judgeChain is given for date checks.
int64_t secondsNow() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    return fileTimeSeconds(now);
}

}  // namespace korvane
