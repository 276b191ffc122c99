/*
 * Tests ParseDottedQuad, which writes four address bytes through a raw pointer and returns 0 when
 * it accepts the text and 2 when it refuses it. Each table row checks the return code and all four
 * bytes, with marker bytes on both sides of the field to catch stray writes. A byte the parser
 * never reached keeps the marker, so a refusal also shows how far parsing got. Dots and spaces
 * both separate, and a run of them counts once. An empty run at the start or end reads as 0.
 * Digits are decimal and capped at 255, and the whole text is limited to 255 characters.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "ConfigDatagram.h"

namespace kelvaro {
namespace {

// Bytes the parser did not write keep this marker.
constexpr std::uint8_t Untouched = 0xAA;
using Quad = std::array<std::uint8_t, 4>;

struct ParseCase {
    const char* name;
    std::string text;
    int result;
    Quad written;
};

class DottedQuadParser : public ::testing::TestWithParam<ParseCase> {};

TEST_P(DottedQuadParser, WritesOnlyItsFourBytes) {
    // Guard bytes on both sides show any write outside the field.
    std::array<std::uint8_t, 6> buffer;
    buffer.fill(Untouched);
    // The parser gets a pointer one past the first guard, so buffer[1] to buffer[4] are its field.
    EXPECT_EQ(ParseDottedQuad(GetParam().text, buffer.data() + 1), GetParam().result);
    EXPECT_EQ((Quad{buffer[1], buffer[2], buffer[3], buffer[4]}), GetParam().written);
    EXPECT_EQ(buffer[0], Untouched);
    EXPECT_EQ(buffer[5], Untouched);
}

// A short alias keeps the table rows readable.
constexpr std::uint8_t U = Untouched;

INSTANTIATE_TEST_SUITE_P(
    Table, DottedQuadParser,
    ::testing::Values(ParseCase{"Plain", "192.168.0.1", 0, {0xC0, 0xA8, 0x00, 0x01}},
                      ParseCase{"TrailingStopMakesFourthZero", "1.2.3.", 0, {1, 2, 3, 0}},
                      ParseCase{"LeadingStopMakesFirstZero", ".1.2.3", 0, {0, 1, 2, 3}},
                      ParseCase{"RunCountsOnce", "1..2.3.4", 0, {1, 2, 3, 4}},
                      ParseCase{"SpacesSeparate", "1 2 3 4", 0, {1, 2, 3, 4}},
                      ParseCase{"MixedRun", "1. 2. 3. 4", 0, {1, 2, 3, 4}},
                      ParseCase{"LeadingSpaceIsFourthRun", " 1.2.3.4", 2, {0, 1, 2, 3}},
                      ParseCase{"TrailingSpaceIsFourthRun", "1.2.3.4 ", 2, {1, 2, 3, 4}},
                      ParseCase{"TrailingStopAfterFour", "1.2.3.4.", 2, {1, 2, 3, 4}},
                      ParseCase{"LeadingZerosAreDecimal", "010.001.000.001", 0, {10, 1, 0, 1}},
                      ParseCase{"Largest", "255.255.255.255", 0, {255, 255, 255, 255}},
                      // Numbers above 255 are refused, never wrapped into another address.
                      ParseCase{"Above255First", "256.1.1.1", 2, {25, U, U, U}},
                      ParseCase{"Above255Fourth", "10.0.0.300", 2, {10, 0, 0, 30}},
                      ParseCase{"WouldWrapTo44", "300.0.0.1", 2, {30, U, U, U}},
                      ParseCase{"Empty", "", 2, {0, U, U, U}},
                      ParseCase{"TwoRuns", "1.2.3", 2, {1, 2, 3, U}},
                      ParseCase{"StopsAlone", "...", 2, {0, 0, U, U}},
                      ParseCase{"TrailingLetter", "1.2.3.4x", 2, {1, 2, 3, 4}},
                      ParseCase{"Commas", "1,2,3,4", 2, {1, U, U, U}},
                      ParseCase{"Minus", "-1.2.3.4", 2, {0, U, U, U}},
                      ParseCase{"Tab", "1.2\t3.4", 2, {1, 2, U, U}},
                      ParseCase{"CyrillicLetterInCodePage", "1.2.\xC0.4", 2, {1, 2, 0, U}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DottedQuadParserLength, AcceptsExactly255CharactersAndRefusesMore) {
    // The 249 zeros only pad the first number, which stays 1, so length is the only difference
    // between this text and its 255-character cut.
    const std::string padded = std::string(249, '0') + "1.2.3.4";
    ASSERT_EQ(padded.size(), 256u);
    Quad address;
    address.fill(Untouched);

    const std::string exact = padded.substr(1);
    EXPECT_EQ(ParseDottedQuad(exact, address.data()), 0);
    EXPECT_EQ(address, (Quad{1, 2, 3, 4}));

    address.fill(Untouched);
    // A text that is too long is refused after 0 is written to the first byte, with nothing
    // written to the other three.
    EXPECT_EQ(ParseDottedQuad(padded, address.data()), 2);
    EXPECT_EQ(address, (Quad{0, U, U, U}));

    // A 249-dot run still counts as one separator, as long as the whole text stays within 255
    // characters.
    const std::string longRun = "1" + std::string(249, '.') + "2.3.4";
    ASSERT_EQ(longRun.size(), 255u);
    address.fill(Untouched);
    EXPECT_EQ(ParseDottedQuad(longRun, address.data()), 0);
    EXPECT_EQ(address, (Quad{1, 2, 3, 4}));
}

}  // namespace
}  // namespace kelvaro
