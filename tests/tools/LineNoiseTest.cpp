/*
 * Tests LineNoise, which corrupts the bytes passing either way between the loader and a pad, and
 * PtyPeer's hook that puts such noise on lines opened afterwards. A LineNoise is built from
 * settings of rate and seed plus a sink that takes one text line per error. pass returns the bytes
 * as they come out, with each hit byte changed, dropped or duplicated. The tests check four
 * things: errors depend only on seed and direction, not on how the input is cut; fixed seeds give
 * fixed errors; parseLineNoise accepts and refuses the right texts; and a pseudo-terminal line
 * applies the noise in both directions.
 */
#include "tests/support/ChildProcess.h"
#include "tools/padpeer/LineNoise.h"
#include "tools/padpeer/PtyPeer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <termios.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace korvane::padpeer {
namespace {

using Direction = LineNoise::Direction;

// Byte i is i*7+3 cut to eight bits, so the first bytes are 3, 10 and 17. Because 7 is odd, every
// 256-byte stretch holds each byte value once.
std::string pattern(size_t length) {
    std::string bytes;
    for (size_t i = 0; i < length; ++i) bytes += static_cast<char>(i * 7 + 3);
    return bytes;
}

// What the loader's end reads until `count` bytes have come, or 10 s have passed.
std::string readCount(int fd, size_t count) {
    // Each round polls for 10 ms and reads up to 1024 bytes from the non-blocking descriptor. If
    // 10 s pass first, the shorter text is returned.
    std::string taken;
    char chunk[1024];
    test::waitUntil(
        [&] {
            pollfd watch{fd, POLLIN, 0};
            if (::poll(&watch, 1, 10) > 0) {
                const ssize_t got = ::read(fd, chunk, sizeof(chunk));
                if (got > 0) taken.append(chunk, static_cast<size_t>(got));
            }
            return taken.size() >= count;
        },
        10000);
    return taken;
}

// The errors logged one way ("loader->pad" or "pad->loader"), and the bytes
// they leave of as many going in at rate 1, where every byte is hit:
// changed (one), dropped (none) or duplicated (two).
size_t hitsOneWay(const std::vector<std::string>& lines, const std::string& way) {
    size_t count = 0;
    // rfind with position 0 is a starts-with test, so only lines for the named direction count.
    for (const std::string& line : lines) count += line.rfind("noise: " + way + " ", 0) == 0 ? 1 : 0;
    return count;
}
// A dropped byte adds nothing. At rate 1 every input byte has exactly one line, so lines saying
// changed, dropped and duplicated sum to 1+0+2=3 bytes of output.
size_t bytesLeftOneWay(const std::vector<std::string>& lines, const std::string& way) {
    size_t size = 0;
    for (const std::string& line : lines) {
        if (line.rfind("noise: " + way + " ", 0) != 0) continue;
        if (line.find(": changed ") != std::string::npos) size += 1;
        else if (line.find(": duplicated ") != std::string::npos) size += 2;
    }
    return size;
}

// lines is declared before noise, so it exists before noise is built. The sink captures this and
// keeps writing into the Noisy it was built in.
struct Noisy {
    std::vector<std::string> lines;
    LineNoise noise;
    explicit Noisy(LineNoiseSettings settings) : noise(settings, [this](const std::string& line) { lines.push_back(line); }) {}
};

TEST(LineNoise, TheSameSeedGivesTheSameErrorsHoweverTheBytesAreCut) {
    // At rate 1e-3, 200000 bytes should give about 200 errors. The 997-byte pieces make 200 full
    // cuts and a last piece of 600, and substr clamps that last piece.
    const std::string bytes = pattern(200000);
    Noisy whole({1e-3, 42});
    Noisy cut({1e-3, 42});
    const std::string once = whole.noise.pass(Direction::toPad, bytes);
    std::string pieces;
    for (size_t at = 0; at < bytes.size(); at += 997)
        pieces += cut.noise.pass(Direction::toPad, std::string_view(bytes).substr(at, 997));
    // EXPECT_TRUE keeps a failure from printing two 200000-byte strings.
    EXPECT_TRUE(once == pieces);
    EXPECT_EQ(whole.lines, cut.lines);
    // About 200 errors; far off means a broken draw.
    EXPECT_GT(whole.noise.errors(), 120);
    EXPECT_LT(whole.noise.errors(), 300);
    // Each error gives exactly one logged line.
    EXPECT_EQ(static_cast<long>(whole.lines.size()), whole.noise.errors());
    EXPECT_NE(once, bytes);

    Noisy other({1e-3, 43});
    // One seed apart must already change the output.
    EXPECT_NE(other.noise.pass(Direction::toPad, bytes), once);
}

// The generator and every draw are fixed arithmetic: a seed noted on one
// machine replays on another. These are the errors of seed 1 at 1 %.
TEST(LineNoise, ASeedGivesTheSameErrorsEverywhere) {
    // Offsets in the lines count from the start of each direction's own stream. That is why
    // pad->loader can report byte 55 after loader->pad reported byte 61.
    Noisy noisy({0.01, 1});
    noisy.noise.pass(Direction::toPad, pattern(400));
    noisy.noise.pass(Direction::toLoader, pattern(400));
    EXPECT_EQ(noisy.lines, (std::vector<std::string>{
                               "noise: loader->pad byte 61: changed ae to 92",
                               "noise: pad->loader byte 55: dropped 84",
                               "noise: pad->loader byte 201: changed 82 to 92",
                               "noise: pad->loader byte 222: changed 15 to b9",
                               "noise: pad->loader byte 300: dropped 37",
                               "noise: pad->loader byte 316: changed a7 to e9",
                               "noise: pad->loader byte 371: changed 28 to ba",
                           }));
}

TEST(LineNoise, EachDirectionHasItsOwnStream) {
    const std::string bytes = pattern(50000);
    Noisy alone({1e-3, 7});
    Noisy mixed({1e-3, 7});
    const std::string toPad = alone.noise.pass(Direction::toPad, bytes);
    // Passing bytes toward the loader first would shift the toPad errors if the two directions
    // shared one generator.
    mixed.noise.pass(Direction::toLoader, bytes);
    EXPECT_TRUE(mixed.noise.pass(Direction::toPad, bytes) == toPad);
}

TEST(LineNoise, EveryErrorIsALineWithDirectionOffsetAndWhatWasDone) {
    // At rate 1.0 all three bytes are hit. The lines must name offsets 0, 1 and 2 in that order.
    Noisy noisy({1.0, 5});
    const std::string out = noisy.noise.pass(Direction::toLoader, std::string("\x06\x15\x02", 3));
    ASSERT_EQ(noisy.lines.size(), 3u);
    long changed = 0, dropped = 0, duplicated = 0;
    size_t expectedSize = 0;
    for (size_t i = 0; i < noisy.lines.size(); ++i) {
        const std::string& line = noisy.lines[i];
        EXPECT_EQ(line.rfind("noise: pad->loader byte " + std::to_string(i) + ": ", 0), 0u) << line;
        // expectedSize follows the same rule as bytesLeftOneWay: 1 for changed, 0 for dropped, 2
        // for duplicated.
        if (line.find(": changed ") != std::string::npos) ++changed, expectedSize += 1;
        else if (line.find(": dropped ") != std::string::npos) ++dropped;
        else if (line.find(": duplicated ") != std::string::npos) ++duplicated, expectedSize += 2;
        else ADD_FAILURE() << line;
    }
    EXPECT_EQ(out.size(), expectedSize);
    EXPECT_NE(noisy.noise.summary().find("noise: 3 errors injected"), std::string::npos) << noisy.noise.summary();
}

TEST(LineNoise, AChangedByteIsNeverItself) {
    Noisy noisy({1.0, 9});
    const std::string bytes = pattern(30000);
    noisy.noise.pass(Direction::toPad, bytes);
    long changes = 0, kinds[3] = {0, 0, 0};
    for (const std::string& line : noisy.lines) {
        const auto at = line.find(": changed ");
        if (at != std::string::npos) {
            ++changes;
            // ": changed " is 10 characters, so the old value's two hex digits start at at+10.
            // Skipping them and " to " puts the new value at at+16.
            EXPECT_NE(line.substr(at + 10, 2), line.substr(at + 16, 2)) << line;
        }
        // Index 0 counts changes, 1 counts drops and 2 counts everything else, meaning duplicates.
        kinds[at != std::string::npos ? 0 : line.find(": dropped ") != std::string::npos ? 1 : 2]++;
    }
    // Each kind about one time in three.
    for (const long kind : kinds) EXPECT_NEAR(kind, 10000, 600);
}

TEST(LineNoise, RatesAndSeedsAreReadOrRefused) {
    struct Case {
        const char* text;
        bool ok;
        double rate;
        uint64_t seed;
    } cases[] = {
        {"1e-4", true, 1e-4, 1},          {"0.001:17", true, 0.001, 17}, {"1", true, 1, 1},
        {"1e-5:18446744073709551615", true, 1e-5, 18446744073709551615ULL},
        {"0", false, 0, 0},               {"-1e-3", false, 0, 0},        {"2", false, 0, 0},
        {"", false, 0, 0},                {"1e-3:", false, 0, 0},        {"1e-3:x", false, 0, 0},
        {"1e-3:-4", false, 0, 0},         {"abc", false, 0, 0},          {"nan", false, 0, 0},
    };
    for (const Case& c : cases) {
        LineNoiseSettings settings;
        std::string error;
        EXPECT_EQ(parseLineNoise(c.text, settings, error), c.ok) << c.text;
        if (!c.ok) {
            // Every refusal must mention noise= in its error text.
            EXPECT_NE(error.find("noise="), std::string::npos) << c.text;
            continue;
        }
        EXPECT_DOUBLE_EQ(settings.rate, c.rate) << c.text;
        EXPECT_EQ(settings.seed, c.seed) << c.text;
    }
}

// The noise sits in the line itself: what the loader writes is hit before the
// pad reads it, and what the pad writes before the loader reads it.
TEST(LineNoise, ALineOpenedAfterItIsAddedCarriesItBothWays) {
    std::vector<std::string> hits;
    // The same LineNoise is shared, and only peers built while it is installed use it.
    auto noise = std::make_shared<LineNoise>(LineNoiseSettings{1.0, 3},
                                             [&hits](const std::string& line) { hits.push_back(line); });
    PtyPeer::addNoiseToNewLines(noise);
    PtyPeer noisy;
    // Clearing the hook before clean is built leaves that line free of noise.
    PtyPeer::addNoiseToNewLines(nullptr);
    PtyPeer clean;

    for (PtyPeer* line : {&noisy, &clean}) {
        const bool isNoisy = line == &noisy;
        // The slave side plays the loader. O_NONBLOCK lets readCount poll and read without
        // blocking.
        const int loader = ::open(line->slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(loader, 0);
        termios raw{};
        ASSERT_EQ(::tcgetattr(loader, &raw), 0);
        ::cfmakeraw(&raw);
        ASSERT_EQ(::tcsetattr(loader, TCSANOW, &raw), 0);
        const std::string sent = pattern(300);
        ASSERT_EQ(::write(loader, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
        // The pad's reads pass each byte through the noise: on the noisy line
        // every byte sent has come once it has its error line.
        std::string atPad;
        EXPECT_TRUE(test::waitUntil(
            [&] {
                atPad += line->read(4096, 10);
                // On the noisy line drops and duplicates make the arriving size unknown. Instead
                // the wait lasts until all 300 loader->pad error lines exist.
                return isNoisy ? hitsOneWay(hits, "loader->pad") == sent.size() : atPad.size() >= sent.size();
            },
            10000));
        ASSERT_TRUE(line->write(sent));
        // Written through the noise: what comes out is known now.
        const size_t toLoader = isNoisy ? bytesLeftOneWay(hits, "pad->loader") : sent.size();
        const std::string atLoader = readCount(loader, toLoader);
        ::close(loader);
        if (line == &clean) {
            EXPECT_TRUE(atPad == sent);
            EXPECT_TRUE(atLoader == sent);
        } else {
            // At rate 1 every byte is hit, so neither direction can come through unchanged.
            EXPECT_FALSE(atPad == sent);
            EXPECT_FALSE(atLoader == sent);
            EXPECT_EQ(atPad.size(), bytesLeftOneWay(hits, "loader->pad"));
            EXPECT_EQ(atLoader.size(), toLoader);
        }
    }
    // 300 bytes each way on the noisy line, and none on the clean one.
    EXPECT_EQ(noise->errors(), 600);
}

}  // namespace
}  // namespace korvane::padpeer
