/*
 * Tests the 128-byte datagram helpers: the constant search request, the reply header and the
 * config header, and recognizing a reply from its first 24 bytes. It also tests device captions
 * built from the MAC and firmware fields, dotted-quad display, storing a reply of any length in a
 * fixed slot, and laying the config header over a record. Replies of chosen sizes come from
 * testing::Founded, which fills the datagram with one byte value.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ConfigDatagram.h"
#include "FoundedBuilder.h"

namespace kelvaro {
namespace {

using Bytes = std::vector<std::uint8_t>;

// No terminating NUL is added; every NUL a test expects is written out.
Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }
Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// 22 characters, 4 bytes and 102 zeros make 128 bytes.
TEST(ConstantBlocks, SearchRequestIsHeaderGuardAndZeros) {
    const Bytes expected =
        Concat({Text("Dravomek20Lux-2-Search"), {0x00, 0x01, 0x5A, 0x3C}, Bytes(102, 0x00)});
    EXPECT_EQ(Bytes(SearchRequest.begin(), SearchRequest.end()), expected);
}

// 23 characters and a NUL make 24 bytes, the length that recognition compares.
TEST(ConstantBlocks, FoundedHeaderIsTwentyThreeCharactersAndNul) {
    const Bytes expected = Concat({Text("Dravomek20Lux-2-Founded"), {0x00}});
    EXPECT_EQ(Bytes(FoundedHeader.begin(), FoundedHeader.end()), expected);
}

// 22 characters and 4 bytes make the 26 bytes the request lays over a record.
TEST(ConstantBlocks, ConfigHeaderIsHeaderNulAndGuard) {
    const Bytes expected = Concat({Text("Dravomek20Lux-2-Config"), {0x00, 0x02, 0xC3, 0x96}});
    EXPECT_EQ(Bytes(ConfigHeader.begin(), ConfigHeader.end()), expected);
}

struct RecognitionCase {
    const char* name;
    Bytes datagram;
    bool founded;
};

// Every byte is 0x11, and the datagram is cut or extended to `size` with 0x11.
Bytes FoundedOfSize(std::size_t size) {
    return testing::Founded().Fill(0x11).Size(size, 0x11).Datagram();
}

class FoundedRecognition : public ::testing::TestWithParam<RecognitionCase> {};

TEST_P(FoundedRecognition, ComparesTheFirstTwentyFourBytesOnly) {
    const Bytes& datagram = GetParam().datagram;
    EXPECT_EQ(IsFoundedReply(datagram.data(), datagram.size()), GetParam().founded);
}

// Fewer than 24 bytes is never a reply, while any length from 24 up is. Byte 23 must be zero, and
// the comparison is case-sensitive. The search request and config request share the leading text
// but are rejected.
INSTANTIATE_TEST_SUITE_P(
    Table, FoundedRecognition,
    ::testing::Values(
        RecognitionCase{"Byte23NotZero",
                        Concat({Text("Dravomek20Lux-2-Founded"), {0x01}, Bytes(104, 0)}), false},
        RecognitionCase{"OwnSearchRequest", Bytes(SearchRequest.begin(), SearchRequest.end()),
                        false},
        RecognitionCase{"ConfigRequest",
                        Concat({Bytes(ConfigHeader.begin(), ConfigHeader.end()), Bytes(102, 0)}),
                        false},
        RecognitionCase{"TwentyThreeBytes", FoundedOfSize(23), false},
        RecognitionCase{"TwentyFourBytes", FoundedOfSize(24), true},
        RecognitionCase{"FullSize", FoundedOfSize(128), true},
        RecognitionCase{"LongerThanABlock", FoundedOfSize(129), true},
        RecognitionCase{"LowerCaseCommand",
                        Concat({Text("Dravomek20Lux-2-founded"), {0x00}, Bytes(104, 0)}), false}),
    [](const auto& info) { return std::string(info.param.name); });

struct CaptionCase {
    const char* name;
    std::array<std::uint8_t, 6> mac;
    std::uint8_t major;
    std::uint8_t minor;
    const char* caption;
};

class DeviceCaption : public ::testing::TestWithParam<CaptionCase> {};

TEST_P(DeviceCaption, FormatsMacInUpperCaseHexAndVersionInTwoColumns) {
    ConfigDatagram record{};
    // Starts from a zeroed record and sets only the MAC and the two firmware bytes.
    std::copy(GetParam().mac.begin(), GetParam().mac.end(), record.begin() + field::MacAddress);
    record[field::FirmwareMajor] = GetParam().major;
    record[field::FirmwareMinor] = GetParam().minor;
    EXPECT_EQ(FormatDeviceCaption(record), GetParam().caption);
}

// The caption is six upper-case hex pairs joined by '-', five spaces, then 'v'. Major and minor
// are right-aligned in two columns, so 3.7 reads " 3. 7". Three-digit values widen the field:
// "v100.255".
INSTANTIATE_TEST_SUITE_P(
    Table, DeviceCaption,
    ::testing::Values(
        CaptionCase{"Version3_7",
                    {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E},
                    3,
                    7,
                    "00-1A-2B-3C-4D-5E     v 3. 7"},
        CaptionCase{"ByteTenIs0A",
                    {0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A},
                    0,
                    0,
                    "0A-0A-0A-0A-0A-0A     v 0. 0"},
        CaptionCase{"ByteFFUpperCase",
                    {0xFF, 0xab, 0xcd, 0xef, 0x00, 0xff},
                    1,
                    2,
                    "FF-AB-CD-EF-00-FF     v 1. 2"},
        CaptionCase{"Version12_10", {0, 0, 0, 0, 0, 1}, 12, 10, "00-00-00-00-00-01     v12.10"},
        CaptionCase{
            "ThreeDigitVersion", {0, 0, 0, 0, 0, 2}, 100, 255, "00-00-00-00-00-02     v100.255"}),
    [](const auto& info) { return std::string(info.param.name); });

// 0xFF shows as 255, so bytes are read as unsigned.
TEST(DottedQuadDisplay, ShowsBytesAsUnsignedDecimals) {
    const std::uint8_t mask[] = {0xFF, 0xFF, 0xFF, 0x00};
    const std::uint8_t address[] = {0x0A, 0x00, 0x00, 0x05};
    const std::uint8_t zero[] = {0, 0, 0, 0};
    EXPECT_EQ(FormatDottedQuad(mask), "255.255.255.0");
    EXPECT_EQ(FormatDottedQuad(address), "10.0.0.5");
    EXPECT_EQ(FormatDottedQuad(zero), "0.0.0.0");
}

TEST(StoredReply, ShortReplyLeavesNothingOfTheSlotsEarlierContents) {
    ConfigDatagram slot;
    slot.fill(0xEE);
    const Bytes reply = FoundedOfSize(30);
    // Copies the 30 bytes and zeros the remaining 98.
    StoreFoundedReply(slot, reply.data(), reply.size());
    EXPECT_TRUE(std::equal(reply.begin(), reply.end(), slot.begin()));
    EXPECT_TRUE(std::all_of(slot.begin() + 30, slot.end(), [](std::uint8_t b) { return b == 0; }));
    // The MAC bytes the reply lacked read as zero, so no earlier device's MAC survives.
    EXPECT_EQ(FormatDeviceCaption(slot), "11-11-11-11-00-00     v17.17");
}

TEST(StoredReply, LongReplyKeepsItsFirst128Bytes) {
    ConfigDatagram slot{};
    Bytes reply = FoundedOfSize(128);
    reply.resize(300, 0x77);
    // Only the first 128 of the 300 bytes are kept; the 0x77 tail is dropped.
    StoreFoundedReply(slot, reply.data(), reply.size());
    EXPECT_TRUE(std::equal(slot.begin(), slot.end(), reply.begin()));
}

TEST(ConfigRequest, LaysTheConfigHeaderOverTheRecord) {
    ConfigDatagram record;
    // The pattern i * 7 mod 256 makes each byte of the record distinct enough to catch an offset
    // error.
    for (std::size_t i = 0; i < record.size(); ++i) record[i] = static_cast<std::uint8_t>(i * 7);
    const ConfigDatagram request = MakeConfigRequest(record);
    EXPECT_TRUE(std::equal(ConfigHeader.begin(), ConfigHeader.end(), request.begin()));
    // Past ConfigHeaderSize, the request is the record unchanged.
    EXPECT_TRUE(std::equal(request.begin() + ConfigHeaderSize, request.end(),
                           record.begin() + ConfigHeaderSize));
}

}  // namespace
}  // namespace kelvaro
