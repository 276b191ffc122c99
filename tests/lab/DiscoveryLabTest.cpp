// The device search over real sockets, against simulated devices in the lab.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "LabDevice.h"
#include "LabRecords.h"

namespace kelvaro::lab {
namespace {

using ::testing::ElementsAre;

const DeviceDescription PlainDevice{.mac = "00:1A:2B:3C:4D:5E",
                                    .major = 3,
                                    .minor = 7,
                                    .capabilities = 0x10,
                                    .savedFlags = 0x01,
                                    .currentFlags = 0x01,
                                    .savedSource = 0x25,
                                    .currentSource = 0xE3,
                                    .savedIp = {198, 18, 1, 20},
                                    .savedMask = {255, 255, 255, 0},
                                    .savedGateway = {198, 18, 1, 1},
                                    .currentIp = {198, 18, 1, 10},
                                    .currentMask = {255, 255, 0, 0},
                                    .currentGateway = {198, 18, 0, 1},
                                    .tail = {0xDE, 0xAD, 0xBE, 0xEF}};

TEST(DiscoveryLab, FindsThreeDevicesInOrderOfArrivalWithTheirCaptions) {
    REQUIRE_LAB();
    // Namespace order is the reverse of arrival order, so the list cannot follow the addresses.
    DeviceDescription late = PlainDevice;
    DeviceDescription middle = PlainDevice;
    middle.mac = "0A:FF:00:10:20:30";
    middle.major = 12;
    middle.minor = 10;
    DeviceDescription early = PlainDevice;
    early.mac = "02:00:00:00:00:01";
    early.major = 100;
    early.minor = 0;
    LabDevice first(1, WithDelay(late, "300"));
    LabDevice second(2, WithDelay(middle, "150"));
    LabDevice third(3, WithDelay(early, "0"));

    const SearchResult result = SearchLab();

    EXPECT_THAT(result.captions,
                ElementsAre("02-00-00-00-00-01     v100. 0", "0A-FF-00-10-20-30     v12.10",
                            "00-1A-2B-3C-4D-5E     v 3. 7"));
    ASSERT_EQ(result.count, 3);
    EXPECT_EQ(Hex(result.table[0]), Hex(early.FoundedReply()));
    EXPECT_EQ(Hex(result.table[1]), Hex(middle.FoundedReply()));
    EXPECT_EQ(Hex(result.table[2]), Hex(late.FoundedReply()));
    for (const LabDevice* device : {&first, &second, &third})
        EXPECT_EQ(device->SearchesReceived(), 1) << device->Ip();
}

// One misbehaving device, then a well-behaved one 500 ms later: what the search keeps of the
// first's answers, and that it goes on listening after them.
struct MisbehaviourCase {
    std::string name;
    std::vector<std::string> arguments;
    int expectedEntries;
    std::size_t bytesKept;  // of the proper 128-byte reply, in each entry; the rest reads zero
};

const DeviceDescription Companion{
    .mac = "02:00:00:00:00:99", .major = 1, .minor = 2, .tail = {0x42}};

class DiscoveryMisbehaviourLab : public ::testing::TestWithParam<MisbehaviourCase> {};

TEST_P(DiscoveryMisbehaviourLab, StoresWhatTheSearchTakes) {
    REQUIRE_LAB();
    const MisbehaviourCase& param = GetParam();
    auto arguments = PlainDevice.Arguments();
    arguments.insert(arguments.end(), param.arguments.begin(), param.arguments.end());
    LabDevice device(1, arguments);
    LabDevice companion(2, WithDelay(Companion, "500"));

    // Slots start full of 0xEE so that a short reply's zero padding shows.
    const SearchResult result = SearchLab(0xEE);

    ASSERT_EQ(result.count, param.expectedEntries + 1);
    ConfigDatagram expected{};
    const ConfigDatagram reply = PlainDevice.FoundedReply();
    std::copy_n(reply.begin(), param.bytesKept, expected.begin());
    for (int entry = 0; entry < param.expectedEntries; ++entry) {
        EXPECT_EQ(Hex(result.table[entry]), Hex(expected)) << "entry " << entry;
        if (param.bytesKept >= 32) {
            EXPECT_EQ(result.captions[entry], "00-1A-2B-3C-4D-5E     v 3. 7");
        }
    }
    EXPECT_EQ(Hex(result.table[param.expectedEntries]), Hex(Companion.FoundedReply()));
    EXPECT_EQ(Hex(result.table[result.count]), std::string(256, 'e')) << "slot after the last";
}

std::vector<MisbehaviourCase> MisbehaviourCases() {
    std::vector<MisbehaviourCase> cases = {
        {"AnswerTwiceGivesTwoEntries", {"--answer-twice"}, 2, 128},
        {"MalformedDatagramIsIgnored", {"--malformed"}, 1, 128},
        {"OnlyMalformedFindsNothing", {"--malformed-only"}, 0, 0},
        {"LateReplyWithinTheSecondIsTaken", {"--delay-ms", "400"}, 1, 128},
    };
    // Datagram lengths around every limit: the header (24), the caption's bytes (32), the record
    // (128), one Ethernet frame (1472), a reply in fragments (3000), the receive buffer (64000)
    // and the largest datagram. The search socket's filter must pass what the search keeps.
    for (std::size_t size :
         {0, 1, 23, 24, 30, 31, 127, 128, 129, 300, 1472, 3000, 64000, 64001, 65507}) {
        const std::string length = std::to_string(size);
        const bool taken = size >= 24 && size <= 64000;
        cases.push_back({"Size" + length + "WithHeader",
                         {"--reply-size", length},
                         taken ? 1 : 0,
                         taken ? std::min<std::size_t>(size, 128) : 0});
        cases.push_back(
            {"Size" + length + "WithoutHeader", {"--reply-size", length, "--headerless"}, 0, 0});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, DiscoveryMisbehaviourLab, ::testing::ValuesIn(MisbehaviourCases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kelvaro::lab
