/*
 * Checks the IPv4 helpers against tables: address to 32-bit number and back, mask to prefix length
 * and back, subnet membership and broadcast address, mask contiguity, and AddressRuleProblems,
 * which lists each rule an address, mask and optional gateway break. Problem lists are compared
 * whole, so their order and exact wording are part of what is tested.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "AddressRules.h"
#include "DeviceRecord.h"

namespace kelvaro {
namespace {

TEST(AddressNumberTest, FirstByteHighestAndBackUnchanged) {
    const struct {
        Ipv4Address address;
        std::uint32_t number;
    } cases[] = {{{0, 0, 0, 0}, 0u},
                 {{198, 18, 0, 1}, 0xC6120001u},
                 {{1, 2, 3, 4}, 0x01020304u},
                 {{255, 255, 255, 255}, 0xFFFFFFFFu}};
    for (const auto& c : cases) {
        EXPECT_EQ(ToNumber(c.address), c.number) << FormatAddress(c.address);
        EXPECT_EQ(FromNumber(c.number), c.address) << FormatAddress(c.address);
    }
}

TEST(PrefixLengthTest, MaskAndLengthMatchBothWays) {
    const struct {
        Ipv4Address mask;
        int length;
    } cases[] = {{{0, 0, 0, 0}, 0},        {{128, 0, 0, 0}, 1},        {{255, 255, 254, 0}, 23},
                 {{255, 255, 255, 0}, 24}, {{255, 255, 255, 252}, 30}, {{255, 255, 255, 255}, 32}};
    for (const auto& c : cases) {
        EXPECT_EQ(PrefixLength(c.mask), c.length) << FormatAddress(c.mask);
        EXPECT_EQ(MaskOfPrefix(c.length), c.mask) << c.length;
    }
}

TEST(SubnetTest, TwoAddressesShareASubnetOnlyUnderTheirMask) {
    const struct {
        Ipv4Address a, b, mask;
        bool together;
        Ipv4Address broadcastOfA;
    } cases[] = {
        {{198, 18, 0, 1}, {198, 18, 0, 254}, {255, 255, 255, 0}, true, {198, 18, 0, 255}},
        {{198, 18, 0, 255}, {198, 18, 1, 0}, {255, 255, 255, 0}, false, {198, 18, 0, 255}},
        {{198, 18, 0, 255}, {198, 18, 1, 0}, {255, 255, 254, 0}, true, {198, 18, 1, 255}},
        {{198, 18, 0, 4}, {198, 18, 0, 5}, {255, 255, 255, 254}, true, {198, 18, 0, 5}},
        {{198, 18, 0, 5}, {198, 18, 0, 6}, {255, 255, 255, 254}, false, {198, 18, 0, 5}},
        {{198, 18, 0, 7}, {198, 19, 0, 7}, {0, 0, 0, 0}, true, {255, 255, 255, 255}},
    };
    for (const auto& c : cases) {
        const std::string where =
            FormatAddress(c.a) + " " + FormatAddress(c.b) + " " + FormatAddress(c.mask);
        EXPECT_EQ(InOneSubnet(c.a, c.b, c.mask), c.together) << where;
        EXPECT_EQ(InOneSubnet(c.b, c.a, c.mask), c.together) << where;
        EXPECT_EQ(SubnetBroadcast(c.a, c.mask), c.broadcastOfA) << where;
    }
}

struct MaskCase {
    Ipv4Address mask;
    bool contiguous;
};

class ContiguousMaskTest : public ::testing::TestWithParam<MaskCase> {};

TEST_P(ContiguousMaskTest, OnesFromTheTopThenZeros) {
    EXPECT_EQ(IsContiguousMask(GetParam().mask), GetParam().contiguous)
        << FormatAddress(GetParam().mask);
}

INSTANTIATE_TEST_SUITE_P(
    Masks, ContiguousMaskTest,
    ::testing::Values(MaskCase{{255, 255, 255, 0}, true}, MaskCase{{255, 255, 254, 0}, true},
                      MaskCase{{255, 255, 255, 255}, true}, MaskCase{{0, 0, 0, 0}, true},
                      MaskCase{{128, 0, 0, 0}, true}, MaskCase{{255, 255, 255, 252}, true},
                      MaskCase{{255, 0, 255, 0}, false}, MaskCase{{0, 255, 255, 255}, false},
                      MaskCase{{255, 255, 255, 1}, false}, MaskCase{{255, 255, 253, 0}, false},
                      MaskCase{{254, 255, 255, 0}, false}));

struct RuleCase {
    const char* name;
    Ipv4Address ip;
    Ipv4Address mask;
    std::optional<Ipv4Address> gateway;
    // The expected messages in the order reported; empty when every rule holds.
    std::vector<std::string> problems;
};

class AddressRuleTest : public ::testing::TestWithParam<RuleCase> {};

TEST_P(AddressRuleTest, ReportsEachBrokenRule) {
    const RuleCase& c = GetParam();
    // Whole-vector equality, so a missing, extra or reordered message fails the case.
    EXPECT_EQ(AddressRuleProblems(c.ip, c.mask, c.gateway), c.problems);
}

const Ipv4Address Mask24{255, 255, 255, 0};

INSTANTIATE_TEST_SUITE_P(
    Values, AddressRuleTest,
    ::testing::Values(
        RuleCase{"Sound", {192, 168, 0, 10}, Mask24, Ipv4Address{192, 168, 0, 1}, {}},
        RuleCase{"NoGatewayGiven", {192, 168, 0, 10}, Mask24, std::nullopt, {}},
        RuleCase{"GatewayNone", {192, 168, 0, 10}, Mask24, Ipv4Address{0, 0, 0, 0}, {}},
        RuleCase{
            "FirstAndLastHost", {10, 0, 0, 1}, {255, 255, 255, 252}, Ipv4Address{10, 0, 0, 2}, {}},
        RuleCase{"NetworkAddress",
                 {192, 168, 0, 0},
                 Mask24,
                 std::nullopt,
                 {"address 192.168.0.0 is the network address of mask 255.255.255.0"}},
        RuleCase{"BroadcastAddress",
                 {192, 168, 1, 255},
                 {255, 255, 254, 0},
                 std::nullopt,
                 {"address 192.168.1.255 is the broadcast address of mask 255.255.254.0"}},
        RuleCase{"NotBroadcastInsideWiderSubnet",
                 {192, 168, 0, 255},
                 {255, 255, 254, 0},
                 std::nullopt,
                 {}},
        RuleCase{"GatewayOutside",
                 {192, 168, 0, 10},
                 Mask24,
                 Ipv4Address{192, 168, 1, 1},
                 {"gateway 192.168.1.1 is outside the subnet of 192.168.0.10 with mask "
                  "255.255.255.0"}},
        RuleCase{"PointToPointSlash31",
                 {10, 0, 0, 0},
                 {255, 255, 255, 254},
                 Ipv4Address{10, 0, 0, 1},
                 {}},
        RuleCase{"SingleHostSlash32",
                 {10, 0, 0, 7},
                 {255, 255, 255, 255},
                 std::nullopt,
                 {"mask 255.255.255.255 leaves the device alone on its subnet"}},
        RuleCase{"MaskZero",
                 {10, 0, 0, 7},
                 {0, 0, 0, 0},
                 std::nullopt,
                 {"mask 0.0.0.0 leaves the device no subnet"}},
        RuleCase{"LimitedBroadcastWithHostMask",
                 {255, 255, 255, 255},
                 {255, 255, 255, 255},
                 std::nullopt,
                 {"address 255.255.255.255 is the limited broadcast address",
                  "mask 255.255.255.255 leaves the device alone on its subnet"}},
        RuleCase{"Loopback",
                 {127, 0, 0, 5},
                 {255, 0, 0, 0},
                 std::nullopt,
                 {"address 127.0.0.5 is a loopback address (127.0.0.0/8)"}},
        RuleCase{"Multicast",
                 {224, 0, 0, 5},
                 {255, 255, 255, 0},
                 std::nullopt,
                 {"address 224.0.0.5 is a multicast address (224.0.0.0/4)"}},
        RuleCase{"Reserved",
                 {240, 1, 2, 3},
                 {255, 255, 255, 0},
                 std::nullopt,
                 {"address 240.1.2.3 is a reserved address (240.0.0.0/4)"}},
        RuleCase{"ThisNetwork",
                 {0, 1, 2, 3},
                 {255, 255, 255, 0},
                 std::nullopt,
                 {"address 0.1.2.3 is in 0.0.0.0/8, which means this network"}},
        RuleCase{"LastOrdinaryAddresses", {223, 255, 255, 1}, {255, 255, 255, 0}, std::nullopt, {}},
        RuleCase{"GatewayIsTheNetworkAddress",
                 {192, 168, 0, 10},
                 Mask24,
                 Ipv4Address{192, 168, 0, 0},
                 {"gateway 192.168.0.0 is the network address of its subnet"}},
        RuleCase{"GatewayIsTheBroadcastAddress",
                 {192, 168, 0, 10},
                 Mask24,
                 Ipv4Address{192, 168, 0, 255},
                 {"gateway 192.168.0.255 is the broadcast address of its subnet"}},
        RuleCase{"MaskWithHoles",
                 {10, 1, 2, 3},
                 {255, 0, 255, 0},
                 Ipv4Address{10, 1, 2, 1},
                 {"mask 255.0.255.0 is not contiguous"}},
        RuleCase{"SeveralAtOnce",
                 {172, 16, 255, 255},
                 {255, 255, 0, 0},
                 Ipv4Address{172, 17, 0, 1},
                 {"address 172.16.255.255 is the broadcast address of mask 255.255.0.0",
                  "gateway 172.17.0.1 is outside the subnet of 172.16.255.255 with mask "
                  "255.255.0.0"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvaro
