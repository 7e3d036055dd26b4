// The screenshots' PNG writer, read back by a reader written here from the
// PNG and zlib formats: chunk CRCs, stored deflate blocks, Adler-32.
#include "tests/windows/ui-driver/PngWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace korvane::uidriver {
namespace {

// Uses at() for each byte, so a truncated file throws out_of_range instead of reading past the
// end.
uint32_t bigEndian(const std::vector<uint8_t>& bytes, size_t at) {
    return static_cast<uint32_t>(bytes.at(at)) << 24 | static_cast<uint32_t>(bytes.at(at + 1)) << 16 |
           static_cast<uint32_t>(bytes.at(at + 2)) << 8 | bytes.at(at + 3);
}

struct Chunk {
    std::string type;
    std::vector<uint8_t> data;
};

// Walks the chunks as length, type, data and CRC, and checks each CRC and the signature on the
// way.
std::vector<Chunk> chunksOf(const std::vector<uint8_t>& png) {
    const uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    EXPECT_EQ(std::memcmp(png.data(), signature, sizeof signature), 0);
    std::vector<Chunk> chunks;
    size_t at = sizeof signature;
    while (at < png.size()) {
        const uint32_t length = bigEndian(png, at);
        Chunk chunk;
        chunk.type.assign(png.begin() + static_cast<std::ptrdiff_t>(at + 4), png.begin() + static_cast<std::ptrdiff_t>(at + 8));
        chunk.data.assign(png.begin() + static_cast<std::ptrdiff_t>(at + 8),
                          png.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
        // The CRC covers type and data, length + 4 bytes starting after the length field.
        EXPECT_EQ(bigEndian(png, at + 8 + length), crc32(png.data() + at + 4, length + 4)) << chunk.type;
        chunks.push_back(chunk);
        // 4 bytes of length, 4 of type and 4 of CRC frame the data.
        at += 12 + length;
    }
    // Landing exactly on the end proves there are no stray bytes after the last chunk.
    EXPECT_EQ(at, png.size());
    return chunks;
}

// A zlib stream of stored blocks, inflated.
std::vector<uint8_t> inflateStored(const std::vector<uint8_t>& stream) {
    // The two header bytes read as one big-endian number must be a multiple of 31, and the low
    // nibble of the first byte (CM) must be 8.
    EXPECT_EQ((stream.at(0) << 8 | stream.at(1)) % 31, 0) << "zlib header check";
    EXPECT_EQ(stream.at(0) & 0x0F, 8) << "deflate";
    std::vector<uint8_t> out;
    size_t at = 2;
    for (bool last = false; !last;) {
        last = (stream.at(at) & 1) != 0;
        // Shifting out BFINAL must leave 0: BTYPE 00 (stored) and nothing else in the byte. Stored
        // blocks keep every header on a byte boundary, so whole bytes can be read.
        EXPECT_EQ(stream.at(at) >> 1, 0) << "a stored block";
        const unsigned length = stream.at(at + 1) | stream.at(at + 2) << 8;
        const unsigned complement = stream.at(at + 3) | stream.at(at + 4) << 8;
        // NLEN must equal LEN XOR 0xFFFF; for example a LEN of 65535 needs an NLEN of 0.
        EXPECT_EQ(length ^ 0xFFFFu, complement);
        out.insert(out.end(), stream.begin() + static_cast<std::ptrdiff_t>(at + 5),
                   stream.begin() + static_cast<std::ptrdiff_t>(at + 5 + length));
        at += 5 + length;
    }
    EXPECT_EQ(bigEndian(stream, at), adler32(out.data(), out.size()));
    // After the data only the four Adler-32 bytes may follow.
    EXPECT_EQ(at + 4, stream.size());
    return out;
}

TEST(PngWriter, ChecksumsMatchTheirPublishedCheckValues) {
    const std::string digits = "123456789";
    EXPECT_EQ(crc32(reinterpret_cast<const uint8_t*>(digits.data()), digits.size()), 0xCBF43926u);
    const std::string word = "Wikipedia";
    EXPECT_EQ(adler32(reinterpret_cast<const uint8_t*>(word.data()), word.size()), 0x11E60398u);
    // Adler-32 of no bytes is its starting value 1, and nullptr is not read when the size is 0.
    EXPECT_EQ(adler32(nullptr, 0), 1u);
}

TEST(PngWriter, ThePixelsComeBackRowByRowBehindFilterBytes) {
    // Wide enough for the rows to need two stored blocks.
    const int width = 12000, height = 3;
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    // The pattern repeats only every 64256 bytes, longer than a row of 36000, so a row put in the
    // wrong place would not compare equal.
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 7 + i / 251);
    const std::vector<Chunk> chunks = chunksOf(encodePng(width, height, rgb));

    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].type, "IHDR");
    EXPECT_EQ(chunks[1].type, "IDAT");
    EXPECT_EQ(chunks[2].type, "IEND");
    // IHDR is 4 bytes of width, 4 of height and 5 setting bytes.
    ASSERT_EQ(chunks[0].data.size(), 13u);
    EXPECT_EQ(bigEndian(chunks[0].data, 0), static_cast<uint32_t>(width));
    EXPECT_EQ(bigEndian(chunks[0].data, 4), static_cast<uint32_t>(height));
    EXPECT_EQ(std::vector<uint8_t>(chunks[0].data.begin() + 8, chunks[0].data.end()), (std::vector<uint8_t>{8, 2, 0, 0, 0}));

    const std::vector<uint8_t> raw = inflateStored(chunks[1].data);
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    // 3 rows of 36001 bytes give 108003, which needs blocks of 65535 and 42468.
    ASSERT_EQ(raw.size(), (rowBytes + 1) * height);
    for (int y = 0; y < height; ++y) {
        const size_t row = static_cast<size_t>(y) * (rowBytes + 1);
        EXPECT_EQ(raw[row], 0) << "row " << y << " unfiltered";
        EXPECT_EQ(std::memcmp(raw.data() + row + 1, rgb.data() + static_cast<size_t>(y) * rowBytes, rowBytes), 0) << "row " << y;
    }
}

TEST(PngWriter, RefusesPixelsThatDoNotFitTheSize) {
    // A 2 by 2 image needs 12 bytes; 11 are refused.
    EXPECT_THROW(encodePng(2, 2, std::vector<uint8_t>(11)), std::invalid_argument);
    // A zero width is refused before the pixel count is checked.
    EXPECT_THROW(encodePng(0, 1, {}), std::invalid_argument);
}

}  // namespace
}  // namespace korvane::uidriver
