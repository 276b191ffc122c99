/*
 * Checks two parsers and one allocator against tables of cases. ParseAddressPool turns a typed
 * FIRST-LAST range, together with a mask, an optional gateway and this machine's addresses, into
 * either a pool or a list of one-line problems; a valid pool must format back to the text it came
 * from. AllocateFromPool hands the free addresses of a pool to devices in MAC or arrival order,
 * passing over held and skipped addresses, and reports the devices left over along with a shortage
 * message. ParseWaitDuration reads a `--wait` value made of a whole number and one unit of s, m or
 * h, up to 24 hours.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AddressPool.h"
#include "WaitDuration.h"

namespace kelvaro {
namespace {

constexpr Ipv4Address Mask24{255, 255, 255, 0};
constexpr Ipv4Address Gateway{198, 18, 0, 1};

// A pool as it is typed, with its mask, gateway and this machine's addresses.
struct PoolCase {
    const char* name;
    std::string range;
    Ipv4Address mask = Mask24;
    std::optional<Ipv4Address> gateway = Gateway;
    // Machine addresses may repeat or lie outside the pool; only those inside it are reported,
    // each only once.
    std::vector<Ipv4Address> machine;
    std::vector<std::string> problems;  // empty: the pool stands
};

class PoolCheckTest : public ::testing::TestWithParam<PoolCase> {};

TEST_P(PoolCheckTest, NamesEveryRuleThePoolBreaksOrGivesThePool) {
    const PoolCase& row = GetParam();
    const PoolCheck check = ParseAddressPool(row.range, row.mask, row.gateway, row.machine);
    // The problems must match in number, text and order, and a pool is returned exactly when there
    // are none, so a check never gives both or neither.
    EXPECT_EQ(check.problems, row.problems);
    EXPECT_EQ(check.pool.has_value(), row.problems.empty());
    for (const std::string& problem : check.problems)
        EXPECT_EQ(problem.find('\n'), std::string::npos) << problem;
    if (check.pool) {
        // Formatting the pool gives back the typed range, and the mask and gateway come through
        // unchanged.
        EXPECT_EQ(FormatPool(*check.pool), row.range);
        EXPECT_EQ(check.pool->mask, row.mask);
        EXPECT_EQ(check.pool->gateway, row.gateway);
    }
}

// Every malformed text gets this same message after "pool '" and the text as typed: a single
// address, spaces, a double dash, an empty string and an unreadable octet such as 300 are not told
// apart.
const std::string NotARange =
    "' is not two addresses joined by '-' (FIRST-LAST, e.g. 198.18.0.100-198.18.0.199)";

INSTANTIATE_TEST_SUITE_P(
    Pools, PoolCheckTest,
    ::testing::Values(
        PoolCase{"a_hundred", "198.18.0.100-198.18.0.199", Mask24, Gateway, {{198, 18, 1, 1}}, {}},
        PoolCase{"one_address", "198.18.0.100-198.18.0.100", Mask24, Gateway, {}, {}},
        PoolCase{
            "the_whole_subnet_but_its_ends", "198.18.0.2-198.18.0.254", Mask24, Gateway, {}, {}},
        PoolCase{"no_gateway", "198.18.0.1-198.18.0.9", Mask24, std::nullopt, {}, {}},
        PoolCase{"gateway_zero_means_none",
                 "198.18.0.1-198.18.0.9",
                 Mask24,
                 Ipv4Address{0, 0, 0, 0},
                 {},
                 {}},
        PoolCase{"reversed",
                 "198.18.0.199-198.18.0.100",
                 Mask24,
                 Gateway,
                 {},
                 {"pool 198.18.0.199-198.18.0.100 is reversed: its first address is above its "
                  "last"}},
        PoolCase{"crosses_the_subnet",
                 "198.18.0.200-198.18.1.20",
                 Mask24,
                 Gateway,
                 {},
                 {"pool 198.18.0.200-198.18.1.20 crosses the subnet of mask 255.255.255.0: it "
                  "holds the broadcast address 198.18.0.255 and the network address "
                  "198.18.1.0",
                  "pool 198.18.0.200-198.18.1.20: gateway 198.18.0.1 is outside the subnet of "
                  "198.18.1.20 with mask 255.255.255.0"}},
        PoolCase{"crosses_a_31",
                 "198.18.0.1-198.18.0.2",
                 {255, 255, 255, 254},
                 std::nullopt,
                 {},
                 {"pool 198.18.0.1-198.18.0.2 crosses the subnet of mask 255.255.255.254: "
                  "198.18.0.1 and 198.18.0.2 lie in different subnets"}},
        PoolCase{"holds_the_network_address",
                 "198.18.0.0-198.18.0.50",
                 Mask24,
                 Gateway,
                 {},
                 {"pool 198.18.0.0-198.18.0.50: address 198.18.0.0 is the network address of "
                  "mask 255.255.255.0",
                  "pool 198.18.0.0-198.18.0.50 holds the gateway 198.18.0.1"}},
        PoolCase{"holds_the_broadcast_address",
                 "198.18.0.200-198.18.0.255",
                 Mask24,
                 Gateway,
                 {},
                 {"pool 198.18.0.200-198.18.0.255: address 198.18.0.255 is the broadcast address "
                  "of mask 255.255.255.0"}},
        PoolCase{"holds_this_machines_address",
                 "198.18.0.2-198.18.0.99",
                 Mask24,
                 Gateway,
                 {{198, 18, 1, 1}, {198, 18, 0, 20}, {198, 18, 0, 20}},
                 {"pool 198.18.0.2-198.18.0.99 holds this machine's address 198.18.0.20"}},
        PoolCase{"machine_address_at_its_end",
                 "198.18.0.2-198.18.0.99",
                 Mask24,
                 Gateway,
                 {{198, 18, 0, 99}},
                 {"pool 198.18.0.2-198.18.0.99 holds this machine's address 198.18.0.99"}},
        PoolCase{"gateway_outside_its_subnet",
                 "198.18.0.100-198.18.0.199",
                 Mask24,
                 Ipv4Address{198, 18, 1, 1},
                 {},
                 {"pool 198.18.0.100-198.18.0.199: gateway 198.18.1.1 is outside the subnet of "
                  "198.18.0.100 with mask 255.255.255.0",
                  "pool 198.18.0.100-198.18.0.199: gateway 198.18.1.1 is outside the subnet of "
                  "198.18.0.199 with mask 255.255.255.0"}},
        PoolCase{"mask_with_holes",
                 "198.18.0.100-198.18.0.199",
                 {255, 0, 255, 0},
                 std::nullopt,
                 {},
                 {"pool 198.18.0.100-198.18.0.199: mask 255.0.255.0 is not contiguous"}},
        PoolCase{"loopback",
                 "127.0.0.2-127.0.0.9",
                 {255, 0, 0, 0},
                 std::nullopt,
                 {},
                 {"pool 127.0.0.2-127.0.0.9: address 127.0.0.2 is a loopback address "
                  "(127.0.0.0/8)",
                  "pool 127.0.0.2-127.0.0.9: address 127.0.0.9 is a loopback address "
                  "(127.0.0.0/8)"}},
        PoolCase{"one_address_only",
                 "198.18.0.100",
                 Mask24,
                 Gateway,
                 {},
                 {"pool '198.18.0.100" + NotARange}},
        PoolCase{"spaces",
                 "198.18.0.100 - 198.18.0.199",
                 Mask24,
                 Gateway,
                 {},
                 {"pool '198.18.0.100 - 198.18.0.199" + NotARange}},
        PoolCase{"two_dashes",
                 "198.18.0.100--198.18.0.199",
                 Mask24,
                 Gateway,
                 {},
                 {"pool '198.18.0.100--198.18.0.199" + NotARange}},
        PoolCase{"empty", "", Mask24, Gateway, {}, {"pool '" + NotARange}},
        PoolCase{"last_unreadable",
                 "198.18.0.100-198.18.0.300",
                 Mask24,
                 Gateway,
                 {},
                 {"pool '198.18.0.100-198.18.0.300" + NotARange}}),
    [](const ::testing::TestParamInfo<PoolCase>& info) { return info.param.name; });

// Only the first and last bytes vary, so MAC order in these cases is decided by those two bytes.
MacAddress Mac(std::uint8_t last, std::uint8_t first = 0x00) {
    return {first, 0x1A, 0x2B, 0x3C, 0x4D, last};
}
Ipv4Address At(std::uint8_t last) { return {198, 18, 0, last}; }

const AddressPool Pool{At(100), At(104), Mask24, Gateway};

// Which device gets which address: the devices are listed in the order they answered.
struct AllocationCase {
    const char* name;
    // Devices in the order they answered; the same MAC may appear more than once.
    std::vector<MacAddress> devices;
    PoolOrder order;
    // Addresses in use; one outside the pool, such as At(7), changes nothing.
    std::vector<Ipv4Address> held;
    // Further addresses not to be handed out, passed over just like held ones.
    std::vector<Ipv4Address> skipped;
    // Pairs listed in ascending address order.
    std::vector<PoolAssignment> assigned;
    // Devices left without an address, in the chosen order.
    std::vector<MacAddress> unassigned;
    // Empty when every device got an address.
    std::string shortage;
};

class PoolAllocationTest : public ::testing::TestWithParam<AllocationCase> {};

TEST_P(PoolAllocationTest, GivesTheNextFreeAddressesInOrderAndSaysHowManyAreShort) {
    const AllocationCase& row = GetParam();
    const PoolAllocation allocation =
        AllocateFromPool(Pool, row.devices, row.order, row.held, row.skipped);
    EXPECT_EQ(allocation.assigned, row.assigned);
    EXPECT_EQ(allocation.unassigned, row.unassigned);
    // Shortage takes the pool because its message names the range.
    EXPECT_EQ(allocation.Shortage(Pool), row.shortage);
}

// Traced for too_small: MAC order gives Mac(1) to Mac(5); 101 and 103 are held and 104 is skipped,
// leaving 100 and 102, so Mac(1) gets 100 and Mac(2) gets 102, and Mac(3), Mac(4) and Mac(5) are
// left, giving "2 free addresses for 5 devices: 3 short". In by_mac_compares_the_first_byte_first,
// 00:…:09 sorts before 02:…:01. A MAC listed twice takes one address and is not counted short.
// none_free and one_free_for_two show the singular "address" and "device" for a count of one.
INSTANTIATE_TEST_SUITE_P(
    Allocations, PoolAllocationTest,
    ::testing::Values(
        AllocationCase{"by_mac",
                       {Mac(3), Mac(1), Mac(2)},
                       PoolOrder::Mac,
                       {},
                       {},
                       {{Mac(1), At(100)}, {Mac(2), At(101)}, {Mac(3), At(102)}},
                       {},
                       ""},
        AllocationCase{"by_mac_compares_the_first_byte_first",
                       {Mac(1, 0x02), Mac(9, 0x00)},
                       PoolOrder::Mac,
                       {},
                       {},
                       {{Mac(9, 0x00), At(100)}, {Mac(1, 0x02), At(101)}},
                       {},
                       ""},
        AllocationCase{"by_arrival",
                       {Mac(3), Mac(1), Mac(2)},
                       PoolOrder::Arrival,
                       {},
                       {},
                       {{Mac(3), At(100)}, {Mac(1), At(101)}, {Mac(2), At(102)}},
                       {},
                       ""},
        AllocationCase{"held_now_or_after_reboot_and_this_machines_are_passed_over",
                       {Mac(1), Mac(2)},
                       PoolOrder::Mac,
                       {At(100), At(102), At(7)},
                       {},
                       {{Mac(1), At(101)}, {Mac(2), At(103)}},
                       {},
                       ""},
        AllocationCase{"probed_held_is_skipped",
                       {Mac(1), Mac(2)},
                       PoolOrder::Mac,
                       {},
                       {At(101)},
                       {{Mac(1), At(100)}, {Mac(2), At(102)}},
                       {},
                       ""},
        AllocationCase{"the_last_address_is_given",
                       {Mac(1)},
                       PoolOrder::Mac,
                       {At(100), At(101), At(102), At(103)},
                       {},
                       {{Mac(1), At(104)}},
                       {},
                       ""},
        AllocationCase{"too_small",
                       {Mac(5), Mac(4), Mac(3), Mac(2), Mac(1)},
                       PoolOrder::Mac,
                       {At(101), At(103)},
                       {At(104)},
                       {{Mac(1), At(100)}, {Mac(2), At(102)}},
                       {Mac(3), Mac(4), Mac(5)},
                       "pool 198.18.0.100-198.18.0.104 has 2 free addresses for 5 devices: 3 "
                       "short"},
        AllocationCase{"none_free",
                       {Mac(1)},
                       PoolOrder::Arrival,
                       {At(100), At(101), At(102), At(103), At(104)},
                       {},
                       {},
                       {Mac(1)},
                       "pool 198.18.0.100-198.18.0.104 has 0 free addresses for 1 device: 1 "
                       "short"},
        AllocationCase{"one_free_for_two",
                       {Mac(2), Mac(1)},
                       PoolOrder::Arrival,
                       {At(100), At(101), At(102), At(103)},
                       {},
                       {{Mac(2), At(104)}},
                       {Mac(1)},
                       "pool 198.18.0.100-198.18.0.104 has 1 free address for 2 devices: 1 "
                       "short"},
        AllocationCase{"a_mac_listed_twice_takes_one_address",
                       {Mac(1), Mac(1)},
                       PoolOrder::Mac,
                       {},
                       {},
                       {{Mac(1), At(100)}},
                       {},
                       ""},
        AllocationCase{"no_devices", {}, PoolOrder::Mac, {}, {}, {}, {}, ""}),
    [](const ::testing::TestParamInfo<AllocationCase>& info) { return info.param.name; });

TEST(PoolAllocation, APoolAtTheTopOfTheAddressSpaceEndsWithoutWrappingAround) {
    const AddressPool top{{223, 255, 255, 253}, {223, 255, 255, 254}, {255, 255, 255, 0}, {}};
    const PoolAllocation allocation =
        AllocateFromPool(top, {Mac(1), Mac(2), Mac(3)}, PoolOrder::Mac, {});
    EXPECT_EQ(allocation.assigned, (std::vector<PoolAssignment>{{Mac(1), {223, 255, 255, 253}},
                                                                {Mac(2), {223, 255, 255, 254}}}));
    EXPECT_EQ(allocation.unassigned, std::vector<MacAddress>{Mac(3)});
}

// `--wait` as typed.
struct WaitCase {
    const char* name;
    std::string text;
    // The expected result, std::nullopt when the text is refused.
    std::optional<std::chrono::seconds> wait;
    // The expected message, read only when wait is empty.
    std::string problem;
};

class WaitDurationTest : public ::testing::TestWithParam<WaitCase> {};

TEST_P(WaitDurationTest, ReadsAWholeNumberAndAUnitUpToADay) {
    // problem starts as "untouched": a successful parse must leave it alone, while a refused one
    // must overwrite it with its message.
    std::string problem = "untouched";
    EXPECT_EQ(ParseWaitDuration(GetParam().text, &problem), GetParam().wait);
    EXPECT_EQ(problem, GetParam().wait ? "untouched" : GetParam().problem);
}

// This suffix goes on the messages that show how to write a wait; the over-24-hours message has
// none.
const std::string Units = ": give s, m or h, e.g. 90s, 10m, 2h";

// The 24-hour limit is inclusive in each unit: 24h, 1440m and 86400s are read, and one unit more
// is refused. A number too long for any integer is refused as over 24 hours rather than as
// unreadable. Only one lowercase s, m or h right after the digits counts as a unit, so "ms", "M",
// "d", "1h30m", "1.5h" and "10 m" get the no-unit message, while a leading minus or a missing
// number gets the not-a-whole-number message.
INSTANTIATE_TEST_SUITE_P(
    Durations, WaitDurationTest,
    ::testing::Values(
        WaitCase{"seconds", "90s", std::chrono::seconds(90), ""},
        WaitCase{"minutes", "10m", std::chrono::minutes(10), ""},
        WaitCase{"hours", "2h", std::chrono::hours(2), ""},
        WaitCase{"a_day", "24h", std::chrono::hours(24), ""},
        WaitCase{"a_day_in_seconds", "86400s", std::chrono::seconds(86400), ""},
        WaitCase{"a_day_in_minutes", "1440m", std::chrono::minutes(1440), ""},
        WaitCase{"leading_zeros", "007m", std::chrono::minutes(7), ""},
        WaitCase{"one_second", "1s", std::chrono::seconds(1), ""},
        WaitCase{"no_unit", "10", std::nullopt, "wait '10' has no unit" + Units},
        WaitCase{"over_a_day", "25h", std::nullopt, "wait '25h' is over 24 hours"},
        WaitCase{"a_second_over_a_day", "86401s", std::nullopt, "wait '86401s' is over 24 hours"},
        WaitCase{"a_minute_over_a_day", "1441m", std::nullopt, "wait '1441m' is over 24 hours"},
        WaitCase{"too_many_digits", "99999999999999999999999h", std::nullopt,
                 "wait '99999999999999999999999h' is over 24 hours"},
        WaitCase{"zero", "0s", std::nullopt, "wait '0s' is no time at all" + Units},
        WaitCase{"milliseconds", "500ms", std::nullopt,
                 "wait '500ms' has no unit of s, m or h" + Units},
        WaitCase{"capital_unit", "10M", std::nullopt,
                 "wait '10M' has no unit of s, m or h" + Units},
        WaitCase{"days", "1d", std::nullopt, "wait '1d' has no unit of s, m or h" + Units},
        WaitCase{"two_units", "1h30m", std::nullopt,
                 "wait '1h30m' has no unit of s, m or h" + Units},
        WaitCase{"fraction", "1.5h", std::nullopt, "wait '1.5h' has no unit of s, m or h" + Units},
        WaitCase{"space", "10 m", std::nullopt, "wait '10 m' has no unit of s, m or h" + Units},
        WaitCase{"negative", "-5m", std::nullopt,
                 "wait '-5m' is not a whole number and a unit" + Units},
        WaitCase{"unit_alone", "m", std::nullopt,
                 "wait 'm' is not a whole number and a unit" + Units},
        WaitCase{"empty", "", std::nullopt, "wait '' is not a whole number and a unit" + Units}),
    [](const ::testing::TestParamInfo<WaitCase>& info) { return info.param.name; });

// The problem pointer can be left out, in which case only the result is returned.
TEST(WaitDuration, NoProblemTextIsNeeded) {
    EXPECT_EQ(ParseWaitDuration("10"), std::nullopt);
    EXPECT_EQ(ParseWaitDuration("10s"), std::chrono::seconds(10));
}

}  // namespace
}  // namespace kelvaro
