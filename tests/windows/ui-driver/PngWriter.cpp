/*
 * Turns 8-bit RGB pixels into a complete PNG file in memory, without a compression library.
 * encodePng puts filter byte 0 in front of each row, wraps the rows in a zlib stream of stored
 * deflate blocks (zlibStored), and frames the signature, IHDR, IDAT and IEND chunks with putChunk.
 * putChunk ends each chunk with a CRC-32 from a table built on the first call to crc32, and
 * zlibStored ends the stream with the Adler-32 of the uncompressed rows. crc32 and adler32 are
 * exported as well, so the tests can check what was written.
 */
#include "tests/windows/ui-driver/PngWriter.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <stdexcept>
#include <string>

namespace korvane::uidriver {

namespace {

constexpr size_t kStoredBlockLimit = 65535;  // LEN is 16 bits

std::array<uint32_t, 256> crcTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        // Each entry is its byte after eight reflected shifts, with the polynomial XORed in
        // whenever a 1 bit drops out at the bottom.
        for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

void putBigEndian(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

void putChunk(std::vector<uint8_t>& out, const char (&type)[5], const std::vector<uint8_t>& data) {
    putBigEndian(out, static_cast<uint32_t>(data.size()));
    // The CRC covers the type and the data but not the length, so it starts after the length field
    // has been written.
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    putBigEndian(out, crc32(out.data() + start, out.size() - start));
}

std::vector<uint8_t> zlibStored(const std::vector<uint8_t>& raw) {
    // The header bytes make 0x7801, which is a multiple of 31, as the zlib header check requires.
    std::vector<uint8_t> out = {0x78, 0x01};  // deflate, 32 KiB window, no dictionary, fastest
    size_t offset = 0;
    // A do-while, so empty input still gets one final empty block. Otherwise blocks hold at most
    // 65535 bytes each: 108003 bytes become 65535 and then 42468.
    do {
        const size_t length = std::min(kStoredBlockLimit, raw.size() - offset);
        const bool last = offset + length == raw.size();
        out.push_back(last ? 1 : 0);  // BFINAL, BTYPE 00
        out.push_back(static_cast<uint8_t>(length));
        out.push_back(static_cast<uint8_t>(length >> 8));
        // NLEN is the ones' complement of LEN, and both are little-endian, as deflate stores them.
        out.push_back(static_cast<uint8_t>(~length));
        out.push_back(static_cast<uint8_t>(~length >> 8));
        out.insert(out.end(), raw.begin() + static_cast<std::ptrdiff_t>(offset),
                   raw.begin() + static_cast<std::ptrdiff_t>(offset + length));
        offset += length;
    } while (offset < raw.size());
    putBigEndian(out, adler32(raw.data(), raw.size()));
    return out;
}

}  // namespace

uint32_t crc32(const uint8_t* data, size_t size) {
    static const std::array<uint32_t, 256> table = crcTable();
    uint32_t c = 0xFFFFFFFFu;
    // The register starts as all ones and is inverted at the end; each byte indexes the table with
    // the low 8 bits of register XOR byte.
    for (size_t i = 0; i < size; ++i) c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

uint32_t adler32(const uint8_t* data, size_t size) {
    constexpr uint32_t kModulus = 65521;
    uint32_t a = 1, b = 0;
    for (size_t i = 0; i < size; ++i) {
        // Reducing after every byte keeps a and b below 65521, so no sum can overflow 32 bits.
        // Empty input returns 1.
        a = (a + data[i]) % kModulus;
        b = (b + a) % kModulus;
    }
    return (b << 16) | a;
}

std::vector<uint8_t> encodePng(int width, int height, const std::vector<uint8_t>& rgb) {
    if (width <= 0 || height <= 0) throw std::invalid_argument("a PNG needs at least one pixel");
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    if (rgb.size() != rowBytes * static_cast<size_t>(height))
        throw std::invalid_argument("the pixels are not " + std::to_string(width) + " by " + std::to_string(height));

    std::vector<uint8_t> raw;  // each row after its filter byte 0 (none)
    raw.reserve((rowBytes + 1) * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) {
        // Filter byte 0 goes before each row, so a 2 by 2 image gives 2 rows of 1 + 6 bytes, 14 in
        // all.
        raw.push_back(0);
        const auto row = rgb.begin() + static_cast<std::ptrdiff_t>(rowBytes * static_cast<size_t>(y));
        raw.insert(raw.end(), row, row + static_cast<std::ptrdiff_t>(rowBytes));
    }

    std::vector<uint8_t> header;
    putBigEndian(header, static_cast<uint32_t>(width));
    putBigEndian(header, static_cast<uint32_t>(height));
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, adaptive filters, no interlace

    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    putChunk(png, "IHDR", header);
    putChunk(png, "IDAT", zlibStored(raw));
    putChunk(png, "IEND", {});
    return png;
}

}  // namespace korvane::uidriver
