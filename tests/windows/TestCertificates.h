/*
 * Supplies PEM certificate text as compile-time constants, so the certificate check can be tested
 * without a server. The certificates form one chain, from a self-signed root through an
 * intermediate to a server leaf. Next to it sit a second unrelated root and variants of the leaf
 * that each change one thing, so that a test can make exactly one check fail. Each constant is a
 * complete block: BEGIN and END lines, with "\n" ending every line. The variables are declared
 * inline constexpr, so any number of test files can include this header and all of them share one
 * definition.
 */
#pragma once

// Certificates for the certificate check's tests without a server, made
// once with openssl (`openssl ca`, RSA 2048, SHA-256):
//
//   kUnitRoot          CN=Unit Root, O=Korvane test; self-signed authority
//   kUnitOtherRoot     CN=Unit Other Root, O=Korvane test; another one
//   kUnitIntermediate  CN=Unit Intermediate, issued by kUnitRoot
//   kUnitGood          CN=localhost, issued by kUnitIntermediate; server
//                      authentication; names DNS:localhost, IP:127.0.0.1,
//                      IP:::1, DNS:*.site.example
//   kUnitNoNames       as kUnitGood without subject alternative names
//   kUnitExpired       as kUnitGood, valid 2020-01-01 to 2021-01-01
//   kUnitFuture        as kUnitGood, valid from 2099-01-01
//
// All but the last two are valid from 2025-01-01 to 2099-12-31 (00:00 UTC).
namespace korvane::test {

// Trust anchor of the chain. A test that trusts this root can only verify kUnitGood and its
// variants if kUnitIntermediate is also available to link them, because the leaf is issued by the
// intermediate and not by this root. The array holds the PEM text plus the terminating NUL, so
// sizeof counts one more than the text length.
inline constexpr char kUnitRoot[] =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIDFTCCAf2gAwIBAgIBEDANBgkqhkiG9w0BAQsFADArMRIwEAYDVQQDDAlVbml0\n"
    "IFJvb3QxFTATBgNVBAoMDEtvcnZhbmUgdGVzdDAgFw0yNTAxMDEwMDAwMDBaGA8y\n"
    "MDk5MTIzMTAwMDAwMFowKzESMBAGA1UEAwwJVW5pdCBSb290MRUwEwYDVQQKDAxL\n"
    "b3J2YW5lIHRlc3QwggEiMA0GCSqGSIb3DQEBAQUAA4IBDwAwggEKAoIBAQC0O0nE\n"
    "gdFo+stkdVuEkzZpXxTgaXILCJZoITI1aFT/wXGzt+rajol3/NIRVe4AnhG0bLfy\n"
    "QeiG2YBeud6IyUQnVv8rXkF2PBg+vRoMxoN2fgTKWHvc6ucTtWc0NmmZYH7Qx/Kc\n"
    "s70Mqk9QWzWtBIenyKGS5MnKwVJlBPcGHBVSsVU9/gAk8rvV2QLZlbUOAc3EI+kR\n"
    "AyDLnmw6ImcTSdMyx4lKssFXumTQdVyYbqklKodWb/3Amgf5cd25KOmMBlnvTxpT\n"
    "AZlhOQBueMHZavWbTiARIX3MCHDtMenxs9fZGsoGWohccl1Po0mXHwAU2EOjebEA\n"
    "coIUUNlSuZSSaty9AgMBAAGjQjBAMA8GA1UdEwEB/wQFMAMBAf8wDgYDVR0PAQH/\n"
    "BAQDAgEGMB0GA1UdDgQWBBTyy4aYAQjY5OHULPbZYRifdtAAwzANBgkqhkiG9w0B\n"
    "AQsFAAOCAQEAXLk4CGeDsdHWn6+zmYbyfteQVpttPTxp2BQWyLh8nVLzyfMd8rhG\n"
    "RyjAdS4q0jByeKjaGneDdwyvJE2zky4srJYZsiWj/jnG+q/oBOTuFoMB0xZOLjVe\n"
    "hzUi43g9Q5GONNY7GCw5DlAELQhI/wvyNyrlEBKMjTucxXRrICIy1UhRx9qO8Msq\n"
    "PW/wsuIzLEkLdWTF2G0RMdNkFnnX7ED1FrXobZos6dNFE9ED3IV5bWXNCYTBbcFc\n"
    "2aRznFK7GyJwYORw1yLTFTyJ2YhdJ0/mz0ERjsO9OvvJKatuuMX33R2FJwnwnhPg\n"
    "OkoqDrYgxHU3NMGV2PpF/nv+aL+D0eQqeA==\n"
    "-----END CERTIFICATE-----\n";

// Issued none of the other certificates here, so trusting only this root gives the chains below no
// path to an anchor. Verification should then fail even though every certificate is well formed
// and within its validity.
inline constexpr char kUnitOtherRoot[] =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIDITCCAgmgAwIBAgIBETANBgkqhkiG9w0BAQsFADAxMRgwFgYDVQQDDA9Vbml0\n"
    "IE90aGVyIFJvb3QxFTATBgNVBAoMDEtvcnZhbmUgdGVzdDAgFw0yNTAxMDEwMDAw\n"
    "MDBaGA8yMDk5MTIzMTAwMDAwMFowMTEYMBYGA1UEAwwPVW5pdCBPdGhlciBSb290\n"
    "MRUwEwYDVQQKDAxLb3J2YW5lIHRlc3QwggEiMA0GCSqGSIb3DQEBAQUAA4IBDwAw\n"
    "ggEKAoIBAQCwKXkZMp5bpDvAIQKPNMDEbVG8KBjRt2DkmPG7c/CQeTLkgRDNgE0P\n"
    "ueZxANj3M7TyPWK9scfq/HH/hPmHSkefTkaqUQcqvjRdX4G68AzZ4DmzBLZ1Gobm\n"
    "FD4Xn74dMAD1wl17G7Gg/mL+BeZYJtt1ik0l87CHQZCOi5Lm1odPptTyJI9jCxIO\n"
    "R0K0SrqX+YS2yJUASmBFTRQjh+erDG+Z+nBu/RJqkPmwkC8rN8pSKgx88tAvpUfg\n"
    "83rzuVCdhjY1j1nQrZhKj2DxCI0j2IzxNSi2vfLzqyMueweOO7RUlpviLN4wXgmP\n"
    "x/3pst6Kj/u8Xy4xmJyZpMZfkuoqnV0fAgMBAAGjQjBAMA8GA1UdEwEB/wQFMAMB\n"
    "Af8wDgYDVR0PAQH/BAQDAgEGMB0GA1UdDgQWBBRddg1+ld1UclnAfoD2OLTk9OvK\n"
    "bTANBgkqhkiG9w0BAQsFAAOCAQEAZceoqBzkdgdlBKJcQL1PFtTNY4s7YfTtj48M\n"
    "HmjZO1eNsT36f3Jb64qts20Ig1K+L+CvN52V7YoFrQIjV9sA2rj0x97U/UWJIU+U\n"
    "03qKXUbB1GiizLYK0hric4C8ArbS7uCG4rrc8BRhrSLGXGLaiPlmQ+q5YeGclvKS\n"
    "za07rnm78CUOmxu5k4C/W/GVBtOov2+cm9GNjxfXc+kQJYwMHNI+plZ6pMb0yTHt\n"
    "vRbmRvsBM8CdHRUsmJEzFncbWPnWja/uFd8OatXWQxLfPYUfqcTA0qLO6ZzvNwfY\n"
    "lgpC+zHiVxttItS9QHwp9e28GqJGAuDgYzcBjlf2tGrv6nrPug==\n"
    "-----END CERTIFICATE-----\n";

// Middle link of the chain. Leaving it out of what a test supplies breaks the path from kUnitGood
// to kUnitRoot without touching anything else, which makes a missing intermediate detectable on
// its own.
inline constexpr char kUnitIntermediate[] =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIDPjCCAiagAwIBAgIBEjANBgkqhkiG9w0BAQsFADArMRIwEAYDVQQDDAlVbml0\n"
    "IFJvb3QxFTATBgNVBAoMDEtvcnZhbmUgdGVzdDAgFw0yNTAxMDEwMDAwMDBaGA8y\n"
    "MDk5MTIzMTAwMDAwMFowMzEaMBgGA1UEAwwRVW5pdCBJbnRlcm1lZGlhdGUxFTAT\n"
    "BgNVBAoMDEtvcnZhbmUgdGVzdDCCASIwDQYJKoZIhvcNAQEBBQADggEPADCCAQoC\n"
    "ggEBAMEL5uepZJenMD54R77hGr4WPI1RGYsyWJJgxzAZD2LMqr8B9w6+nPCzE5pF\n"
    "Y0Qb4VHPITgIhPXF2caDGjheoDaCJ+3Rk3BihKlGkvNzYzsRi0IIIQYUp6YbrloJ\n"
    "ouyOAm+9dJ4u4upkdZ2GX0dK15KA2l05nzXjbh6nP/rQZw0WQ9PzMx7yG9WPftTT\n"
    "fa1qQvNAaInIT+cQNieqkOZkVD6A4Ts05bKYDmH6p0616ppmMo4cDBeqd3fuqnKQ\n"
    "5AaK7Ar2s94HbV+eGVEpIYfkDw4RPlhjKChF9JNfrw7+/hWdquRVHzTPoQGghNUg\n"
    "HWhQy7IUtc7OijS1cOUhsWZHOzUCAwEAAaNjMGEwDwYDVR0TAQH/BAUwAwEB/zAO\n"
    "BgNVHQ8BAf8EBAMCAQYwHQYDVR0OBBYEFK+5nIogeSkdJDN32qX+btDEZqC3MB8G\n"
    "A1UdIwQYMBaAFPLLhpgBCNjk4dQs9tlhGJ920ADDMA0GCSqGSIb3DQEBCwUAA4IB\n"
    "AQBbyTtBJ4IS9RuyEgW+MuYhsOKSTF9XNNcLl0Sy17HDXarjgf0CzW4egAXqAGr6\n"
    "ndjfC2ZOfOw48aeI5PRCbwDKr9AbYO+x5qD3XpykWlYqrBAEbcsjSAhxedcAz0XN\n"
    "ItgM63JZE9iUelYHJTNkyXyn5t4pScKjqzb94BynmPc1OTaxFjtWtoSIKYzLuem9\n"
    "L2ZYLNvQvJIrbEo1R+nvhDIScvP6M+UwyXBFAd0oAE6NLpgBLcj/plhHNUtfgFHu\n"
    "nBUI2JXjx1OBj/puqPAzGQNnL5CNSShIiEDalwYHKNnY/YfRVV1XPlsIsiZ73HAN\n"
    "+zqYakLOJOq7HeRl9eLUiR01\n"
    "-----END CERTIFICATE-----\n";

// Passes every check when kUnitRoot is trusted and kUnitIntermediate is available. Its names cover
// the loopback host in name, IPv4 and IPv6 form, and one wildcard. Under the usual one-label
// wildcard rule, a.site.example matches, while site.example and a.b.site.example do not. Its
// SHA-256 fingerprint follows in kUnitGoodSha256, for tests that pin the certificate rather than
// build a chain.
inline constexpr char kUnitGood[] =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIDkDCCAnigAwIBAgIBEzANBgkqhkiG9w0BAQsFADAzMRowGAYDVQQDDBFVbml0\n"
    "IEludGVybWVkaWF0ZTEVMBMGA1UECgwMS29ydmFuZSB0ZXN0MCAXDTI1MDEwMTAw\n"
    "MDAwMFoYDzIwOTkxMjMxMDAwMDAwWjArMRIwEAYDVQQDDAlsb2NhbGhvc3QxFTAT\n"
    "BgNVBAoMDEtvcnZhbmUgdGVzdDCCASIwDQYJKoZIhvcNAQEBBQADggEPADCCAQoC\n"
    "ggEBAMHLyF9qNIzPl0NgZf/jtQjDOFQAbf/1MeAXgxGq8zCGn1bKccjCpufsBf4d\n"
    "9yxB8w04ELa3kAiFuynix5GiiB1sHTJy0XT9XlCFseh9R9yESyTin2zccv+BMNNf\n"
    "xZqpSxSfe7q0tseEa1D6Dqr7t83MgCSjQaSFtPgXiYjUPnbQTCC6o/5RYk8ZUMtK\n"
    "i9nSdR/Vsr7g9wpwRWlft+y/Tq87NKDfpdLWtDjwlWTCSGDr47nZseCHYgQ78l76\n"
    "CPE+qGu2Oq9I1ju6CQAgna42eliLyLVn8F5N+grl0G19rBc7KhTutdjXjzqFHlc7\n"
    "bHR6Inj2MxfagErx4F8jgSyS7mUCAwEAAaOBtDCBsTAMBgNVHRMBAf8EAjAAMA4G\n"
    "A1UdDwEB/wQEAwIFoDATBgNVHSUEDDAKBggrBgEFBQcDATA8BgNVHREENTAzggls\n"
    "b2NhbGhvc3SHBH8AAAGHEAAAAAAAAAAAAAAAAAAAAAGCDiouc2l0ZS5leGFtcGxl\n"
    "MB0GA1UdDgQWBBSZDPMzh9sRkTRuJ0Gww1GL4lwEkzAfBgNVHSMEGDAWgBSvuZyK\n"
    "IHkpHSQzd9ql/m7QxGagtzANBgkqhkiG9w0BAQsFAAOCAQEAYLl2ScuNUZrCNyEc\n"
    "BceVrqL0jLPOrtHNQkw9i23/DhMoIXqwr1Ksy7zcrz/5mM6M3SE1e52HXzbtxeic\n"
    "nL1Zb6ZBhjvHE2Pmy6ijuY9EmsATYP+9810zEECD4ndMQ9xbOFetEmImWNYUnVfq\n"
    "Tn6zLwXn7V0Bx1/v2eW7VMSMs27UWRP5q60PgicrQSSpxwossRuht/7dxPxHMyoq\n"
    "h8oXSYqZrZJYTBCSz5ohrRSJNeDavPHUQXRTvnl5D0iedjrdBaQcj18DjAtkGPuO\n"
    "HWCC64ry06q8R2UZDPBPzkcmm0hpMFFZKyqu0HO4+aY40BquxJ6TPreYXeNU9hXi\n"
    "faAWtg==\n"
    "-----END CERTIFICATE-----\n";

// Same issuer and subject as kUnitGood but with no subject alternative names. A check that matches
// host names only against those names has nothing to compare with here, even for localhost,
// although the subject's common name still reads localhost.
inline constexpr char kUnitNoNames[] =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIDUDCCAjigAwIBAgIBFDANBgkqhkiG9w0BAQsFADAzMRowGAYDVQQDDBFVbml0\n"
    "IEludGVybWVkaWF0ZTEVMBMGA1UECgwMS29ydmFuZSB0ZXN0MCAXDTI1MDEwMTAw\n"
    "MDAwMFoYDzIwOTkxMjMxMDAwMDAwWjArMRIwEAYDVQQDDAlsb2NhbGhvc3QxFTAT\n"
    "BgNVBAoMDEtvcnZhbmUgdGVzdDCCASIwDQYJKoZIhvcNAQEBBQADggEPADCCAQoC\n"
    "ggEBAMHLyF9qNIzPl0NgZf/jtQjDOFQAbf/1MeAXgxGq8zCGn1bKccjCpufsBf4d\n"
    "9yxB8w04ELa3kAiFuynix5GiiB1sHTJy0XT9XlCFseh9R9yESyTin2zccv+BMNNf\n"
    "xZqpSxSfe7q0tseEa1D6Dqr7t83MgCSjQaSFtPgXiYjUPnbQTCC6o/5RYk8ZUMtK\n"
    "i9nSdR/Vsr7g9wpwRWlft+y/Tq87NKDfpdLWtDjwlWTCSGDr47nZseCHYgQ78l76\n"
    "CPE+qGu2Oq9I1ju6CQAgna42eliLyLVn8F5N+grl0G19rBc7KhTutdjXjzqFHlc7\n"
    "bHR6Inj2MxfagErx4F8jgSyS7mUCAwEAAaN1MHMwDAYDVR0TAQH/BAIwADAOBgNV\n"
    "HQ8BAf8EBAMCBaAwEwYDVR0lBAwwCgYIKwYBBQUHAwEwHQYDVR0OBBYEFJkM8zOH\n"
    "2xGRNG4nQbDDUYviXASTMB8GA1UdIwQYMBaAFK+5nIogeSkdJDN32qX+btDEZqC3\n"
    "MA0GCSqGSIb3DQEBCwUAA4IBAQAoSfI67r4nICIk1YZK3g4m2A7FdSTTO3m7gMfP\n"
    "0qTZCpxE5vPHXy75kjhY4GdI1r33tAow4bvrgM9Qk5WSM51n3646nc5XMqwm9OqK\n"
    "k/VkRXzt45J8uXDj/flRNMFMB9PO0TBU/5Y7DCr5KfNbnrNt6c7WeVPhuaLcleNf\n"
    "AW9YQb5Qzoqt65tp7zRe38OvpyMkF3p+n1wvXeVPu3FuPBXMP5+zilCtPZFevXRl\n"
    "3zo0fk9Ni3rCpDjuV7iG1ANE7IMC4FOOoA2p7ISal0R34ZLtbuT7/hubLSvBCch+\n"
    "YzdpXkCu+IRb0THjTz/ul6Hm4Fy8rEydEErMHvu8EMdPMIjf\n"
    "-----END CERTIFICATE-----\n";

// Differs from kUnitGood only in a validity period that has already ended. Chain, names and usage
// still pass, so a rejection can only come from the time check.
inline constexpr char kUnitExpired[] =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIDjjCCAnagAwIBAgIBFTANBgkqhkiG9w0BAQsFADAzMRowGAYDVQQDDBFVbml0\n"
    "IEludGVybWVkaWF0ZTEVMBMGA1UECgwMS29ydmFuZSB0ZXN0MB4XDTIwMDEwMTAw\n"
    "MDAwMFoXDTIxMDEwMTAwMDAwMFowKzESMBAGA1UEAwwJbG9jYWxob3N0MRUwEwYD\n"
    "VQQKDAxLb3J2YW5lIHRlc3QwggEiMA0GCSqGSIb3DQEBAQUAA4IBDwAwggEKAoIB\n"
    "AQDBy8hfajSMz5dDYGX/47UIwzhUAG3/9THgF4MRqvMwhp9WynHIwqbn7AX+Hfcs\n"
    "QfMNOBC2t5AIhbsp4seRoogdbB0yctF0/V5QhbHofUfchEsk4p9s3HL/gTDTX8Wa\n"
    "qUsUn3u6tLbHhGtQ+g6q+7fNzIAko0GkhbT4F4mI1D520EwguqP+UWJPGVDLSovZ\n"
    "0nUf1bK+4PcKcEVpX7fsv06vOzSg36XS1rQ48JVkwkhg6+O52bHgh2IEO/Je+gjx\n"
    "PqhrtjqvSNY7ugkAIJ2uNnpYi8i1Z/BeTfoK5dBtfawXOyoU7rXY1486hR5XO2x0\n"
    "eiJ49jMX2oBK8eBfI4Esku5lAgMBAAGjgbQwgbEwDAYDVR0TAQH/BAIwADAOBgNV\n"
    "HQ8BAf8EBAMCBaAwEwYDVR0lBAwwCgYIKwYBBQUHAwEwPAYDVR0RBDUwM4IJbG9j\n"
    "YWxob3N0hwR/AAABhxAAAAAAAAAAAAAAAAAAAAABgg4qLnNpdGUuZXhhbXBsZTAd\n"
    "BgNVHQ4EFgQUmQzzM4fbEZE0bidBsMNRi+JcBJMwHwYDVR0jBBgwFoAUr7mciiB5\n"
    "KR0kM3fapf5u0MRmoLcwDQYJKoZIhvcNAQELBQADggEBAKSIncWud6iioN8FQ7k+\n"
    "ZVJGqIKTfMIOotajcNQbF7zafyArEQGR0cdj40OWQr8Li/UnQi3edeOfkY7qWgVy\n"
    "OQiVKyao1k/+QawNRAAaVVrZyqAskprYLVzLBt5EcAjmxkKd1i4+cCXme/lm09za\n"
    "wHnSQmik8QIO+V7mRIHifpuasYZcwL7LYNjoqymHeYa56BjYRol5kh9ixUXndfnn\n"
    "YlRZk5/zyhE0GaU1L+E5w1WFXkjX1zcsqeTjNMApgioFopnK/+jzutyNRin/u7Ui\n"
    "kV/K2MUWjdugg64D8EuYUx2zppVxmGDuGhE5S5mQPAtqp+NypyT8zK0OadM0kU7B\n"
    "GVc=\n"
    "-----END CERTIFICATE-----\n";

// Like kUnitExpired, it isolates the time check, but from the other side: its validity has not
// begun yet, so it is rejected as not yet valid rather than as expired.
inline constexpr char kUnitFuture[] =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIDkjCCAnqgAwIBAgIBFjANBgkqhkiG9w0BAQsFADAzMRowGAYDVQQDDBFVbml0\n"
    "IEludGVybWVkaWF0ZTEVMBMGA1UECgwMS29ydmFuZSB0ZXN0MCIYDzIwOTkwMTAx\n"
    "MDAwMDAwWhgPMjA5OTEyMzEwMDAwMDBaMCsxEjAQBgNVBAMMCWxvY2FsaG9zdDEV\n"
    "MBMGA1UECgwMS29ydmFuZSB0ZXN0MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIB\n"
    "CgKCAQEAwcvIX2o0jM+XQ2Bl/+O1CMM4VABt//Ux4BeDEarzMIafVspxyMKm5+wF\n"
    "/h33LEHzDTgQtreQCIW7KeLHkaKIHWwdMnLRdP1eUIWx6H1H3IRLJOKfbNxy/4Ew\n"
    "01/FmqlLFJ97urS2x4RrUPoOqvu3zcyAJKNBpIW0+BeJiNQ+dtBMILqj/lFiTxlQ\n"
    "y0qL2dJ1H9WyvuD3CnBFaV+37L9Orzs0oN+l0ta0OPCVZMJIYOvjudmx4IdiBDvy\n"
    "XvoI8T6oa7Y6r0jWO7oJACCdrjZ6WIvItWfwXk36CuXQbX2sFzsqFO612NePOoUe\n"
    "VztsdHoiePYzF9qASvHgXyOBLJLuZQIDAQABo4G0MIGxMAwGA1UdEwEB/wQCMAAw\n"
    "DgYDVR0PAQH/BAQDAgWgMBMGA1UdJQQMMAoGCCsGAQUFBwMBMDwGA1UdEQQ1MDOC\n"
    "CWxvY2FsaG9zdIcEfwAAAYcQAAAAAAAAAAAAAAAAAAAAAYIOKi5zaXRlLmV4YW1w\n"
    "bGUwHQYDVR0OBBYEFJkM8zOH2xGRNG4nQbDDUYviXASTMB8GA1UdIwQYMBaAFK+5\n"
    "nIogeSkdJDN32qX+btDEZqC3MA0GCSqGSIb3DQEBCwUAA4IBAQAz3NoBq41Y94EH\n"
    "sHjZ0HG1jDfl3CAyzCY55pX5x7kz05dBgVa1i0ynov+joz2eXjCx+KxovkUn0yBP\n"
    "ruhzkPjibXxIazdaB3NuR+rlZx2TtaF5mvF7Wn8mxRdKDD4RwMDOjYkk80JYypOu\n"
    "y/+nykfsKcVmjDWYmeEdGoBo1Q5pW9T20LBkHJxhOxAvpOI8g+Xnwn6MsxfqtrJw\n"
    "oDKfrq+Bsy+OPC1Qn5cdAPvhLb4jf3iKiIcqakrBxEReeZW3s/u/XzqYufhjfrZB\n"
    "Pco0Kf7FAK8+vhDIDrmNJFoOfueNw6Pdm6UiWMDhZyr0gW2R6df2ehWcR1t8gve3\n"
    "0OpSA70h\n"
    "-----END CERTIFICATE-----\n";

// openssl x509 -fingerprint -sha256 of kUnitGood.
inline constexpr char kUnitGoodSha256[] =
    "63:43:AB:0F:FA:D5:B9:80:2E:53:8A:79:1F:C9:AC:7E:50:B1:55:9A:A4:C8:CF:E4:7F:14:B0:B2:3B:37:6E:0F";

}  // namespace korvane::test
