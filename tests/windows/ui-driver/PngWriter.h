#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvane::uidriver {

// CRC-32 as PNG chunks carry it (ISO 3309, reflected, polynomial 0xEDB88320).
uint32_t crc32(const uint8_t* data, size_t size);

// Adler-32, the checksum that ends a zlib stream (RFC 1950).
uint32_t adler32(const uint8_t* data, size_t size);

// A PNG file of 8-bit RGB pixels, rows top to bottom, three bytes a pixel.
// Its zlib stream holds stored (uncompressed) blocks only: screenshots are
// few and small, and any reader takes them.
std::vector<uint8_t> encodePng(int width, int height, const std::vector<uint8_t>& rgb);

}  // namespace korvane::uidriver
