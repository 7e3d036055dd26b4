/*
 * Tests ChallengeCipher and SecurityInterface. ChallengeCipher is checked against a published RC4
 * keystream, for a key that is the MD5 of the secret, and for a keystream that restarts on every
 * call. It must also refuse work before Initialise or with a length past the buffer, and fail
 * cleanly when OpenSSL's legacy provider cannot be loaded. SecurityInterface is checked for the
 * client TLS context it builds, for keeping that context across a second Initialise, and for
 * dropping it on Release.
 */
#include "server/ChallengeCipher.h"
#include "server/SecurityInterface.h"
#include "server/posix/SecurityCredential.h"
#include "tests/server/ChallengeCipherAnswers.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace korvane {
namespace {

using test::kChallengeSecret;

// Passes the vector's size as both the length and the capacity, and expects the length back
// unchanged, so output is as long as input.
std::vector<uint8_t> encrypt(ChallengeCipher& cipher, std::vector<uint8_t> data) {
    std::size_t length = data.size();
    EXPECT_TRUE(cipher.EncryptInPlace(data.data(), length, data.size()));
    EXPECT_EQ(length, data.size());
    return data;
}

TEST(ChallengeCipher, MatchesThePublishedRc4KeystreamForThe128BitKey) {
    ChallengeCipher cipher;
    ASSERT_TRUE(cipher.InitialiseWithKey(test::kRfc6229Key));
    const std::vector<uint8_t> expected(test::kRfc6229Keystream.begin(), test::kRfc6229Keystream.end());
    // Encrypting 32 zero bytes yields the keystream itself, because each byte is XORed with zero.
    EXPECT_EQ(encrypt(cipher, std::vector<uint8_t>(32, 0)), expected);
}

TEST(ChallengeCipher, EveryCallStartsTheKeystreamAfresh) {
    ChallengeCipher cipher;
    ASSERT_TRUE(cipher.Initialise(kChallengeSecret));
    const std::vector<uint8_t> plain(test::kChallengePlain.begin(), test::kChallengePlain.end());
    const auto first = encrypt(cipher, plain);
    EXPECT_EQ(first, std::vector<uint8_t>(test::kChallengeEnciphered.begin(), test::kChallengeEnciphered.end()));
    // The same plaintext gives the same output twice, so no keystream position carries over from
    // one call to the next.
    EXPECT_EQ(encrypt(cipher, plain), first);
    // RC4 is its own inverse from a fresh schedule.
    EXPECT_EQ(encrypt(cipher, first), plain);
}

TEST(ChallengeCipher, KeyIsTheMd5OfTheWholeSecret) {
    ChallengeCipher cipher;
    ASSERT_TRUE(cipher.Initialise(kChallengeSecret));
    std::array<uint8_t, 16> md5{};
    unsigned int length = 0;
    // The reference digest is computed here with OpenSSL over 33 bytes of the secret,
    // independently of the cipher.
    ASSERT_EQ(EVP_Digest(kChallengeSecret, 33, md5.data(), &length, EVP_md5(), nullptr), 1);
    EXPECT_EQ(cipher.key(), md5);
    EXPECT_EQ(cipher.key(), test::kChallengeSecretMd5);
}

TEST(ChallengeCipher, RefusesALengthBeyondTheBufferAndWorkBeforeInitialise) {
    ChallengeCipher cipher;
    uint8_t buffer[8] = {};
    std::size_t length = 8;
    // Before Initialise, both encryption and random generation fail.
    EXPECT_FALSE(cipher.EncryptInPlace(buffer, length, sizeof buffer)) << "not initialised";
    EXPECT_FALSE(cipher.GenerateRandom(sizeof buffer, buffer));
    ASSERT_TRUE(cipher.Initialise(kChallengeSecret));
    // A length of 9 against an 8-byte capacity must be refused.
    length = 9;
    EXPECT_FALSE(cipher.EncryptInPlace(buffer, length, sizeof buffer));
    uint8_t a[32] = {}, b[32] = {};
    EXPECT_TRUE(cipher.GenerateRandom(sizeof a, a));
    EXPECT_TRUE(cipher.GenerateRandom(sizeof b, b));
    // Two 32-byte random draws must differ; a chance match is negligible at that size.
    EXPECT_NE(std::string(a, a + 32), std::string(b, b + 32));
}

TEST(ChallengeCipher, FailsAndHoldsNothingWithoutTheLegacyProvider) {
    // OpenSSL looks for its provider modules where this variable says, at each load.
    ::setenv("OPENSSL_MODULES", "/nonexistent-provider-folder", 1);
    ChallengeCipher cipher;
    // Initialise fails because OpenSSL cannot load its provider modules from the folder set above.
    const bool initialised = cipher.Initialise(kChallengeSecret);
    ::unsetenv("OPENSSL_MODULES");
    EXPECT_FALSE(initialised);
    EXPECT_FALSE(cipher.isReady());
    // Release after a failed Initialise must be harmless, even when called twice.
    cipher.Release();  // nothing is released twice
    cipher.Release();
    uint8_t buffer[4] = {};
    std::size_t length = 4;
    EXPECT_FALSE(cipher.EncryptInPlace(buffer, length, 4));
}

TEST(SecurityInterface, ClientContextAllowsTls10To12WithoutVerification) {
    SecurityInterface security;
    ASSERT_TRUE(security.Initialise());
    ASSERT_NE(security.CredentialHandle(), nullptr);
    SSL_CTX* context = security.CredentialHandle()->context;
    ASSERT_NE(context, nullptr);
    // The context allows TLS 1.0 through 1.2 at security level 0 and does not verify the server.
    EXPECT_EQ(SSL_CTX_get_min_proto_version(context), TLS1_VERSION);
    EXPECT_EQ(SSL_CTX_get_max_proto_version(context), TLS1_2_VERSION);
    EXPECT_EQ(SSL_CTX_get_security_level(context), 0);
    EXPECT_EQ(SSL_CTX_get_verify_mode(context), SSL_VERIFY_NONE);
    // A second Initialise succeeds and keeps the same context pointer.
    EXPECT_TRUE(security.Initialise()) << "a second start keeps the credential";
    EXPECT_EQ(security.CredentialHandle()->context, context);
    security.Release();
    security.Release();
    EXPECT_EQ(security.CredentialHandle(), nullptr);
}

}  // namespace
}  // namespace korvane
