#pragma once

#include <cstddef>
#include <string_view>

namespace korvane {

// Fills a handshake's input buffer before its first step. A renegotiation
// request may come with the server's next handshake record behind it in the
// same read: those bytes are the handshake's first input token, as they will
// not arrive again. Returns the bytes the buffer now holds; a conforming
// server never sends more than one buffer's worth.
std::size_t startHandshakeInput(std::string_view carried, char* buffer, std::size_t capacity);

}  // namespace korvane
