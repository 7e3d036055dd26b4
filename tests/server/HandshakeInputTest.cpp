/*
 * Tests startHandshakeInput, which copies carried bytes into the caller's buffer and returns how
 * many it copied. All of them are copied when they fit, none when nothing is carried, and only as
 * many as the buffer holds when they do not.
 */
#include "server/HandshakeInput.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace korvane {
namespace {

TEST(HandshakeInput, BytesBehindARenegotiationRequestAreTheFirstToken) {
    std::array<char, 16> buffer{};
    // Eight bytes that include zeros, so the copy must go by length and must not stop at a zero.
    const std::string carried("\x16\x03\x03\x00\x04\x00\x00\x00", 8);
    ASSERT_EQ(startHandshakeInput(carried, buffer.data(), buffer.size()), carried.size());
    EXPECT_EQ(std::string(buffer.data(), carried.size()), carried);
}

TEST(HandshakeInput, NothingCarriedLeavesTheBufferEmpty) {
    std::array<char, 16> buffer{};
    EXPECT_EQ(startHandshakeInput({}, buffer.data(), buffer.size()), 0u);
}

TEST(HandshakeInput, NoMoreThanTheBufferHolds) {
    std::array<char, 4> buffer{};
    ASSERT_EQ(startHandshakeInput("abcdef", buffer.data(), buffer.size()), 4u);
    EXPECT_EQ(std::string(buffer.data(), 4), "abcd");
}

}  // namespace
}  // namespace korvane
