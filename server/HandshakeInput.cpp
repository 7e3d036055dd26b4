/*
 * Copies bytes carried over from an earlier read into a handshake's input buffer, cut to its
 * capacity: 20 bytes into 16 copy 16.
 */
#include "server/HandshakeInput.h"

#include <algorithm>
#include <cstring>

namespace korvane {

std::size_t startHandshakeInput(std::string_view carried, char* buffer, std::size_t capacity) {
    const std::size_t count = std::min(carried.size(), capacity);
    if (count > 0) std::memcpy(buffer, carried.data(), count);
    return count;
}

}  // namespace korvane
