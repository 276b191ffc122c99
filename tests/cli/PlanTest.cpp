#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Plan.h"

namespace kelvaro::cli {
namespace {

struct PlanCase {
    const char* name;
    std::string text;
    bool force;
    std::size_t rows;                   // rows that parsed
    std::vector<PlanProblem> problems;  // every one, in line order
};

class ReadPlanTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(ReadPlanTest, ReportsEveryProblemWithItsLine) {
    const PlanCase& c = GetParam();
    const Plan plan = ReadPlan(c.text, c.force);
    EXPECT_EQ(plan.rows.size(), c.rows);
    EXPECT_EQ(plan.problems, c.problems);
}

const std::string Header = "mac,ip,mask,gateway\n";

INSTANTIATE_TEST_SUITE_P(
    Plans, ReadPlanTest,
    ::testing::Values(
        PlanCase{"TwoSoundRowsWithCommentsAndBlankLines",
                 "# site 4\n\n" + Header +
                     "00:1A:2B:3C:4D:01,10.0.0.11,255.255.255.0,10.0.0.1\n"
                     "  # second floor\n00-1a-2b-3c-4d-02,10.0.0.12,255.255.255.0,\n",
                 false,
                 2,
                 {}},
        PlanCase{"CrLfLinesQuotedCellsAndOtherColumnOrder",
                 "\"Gateway\",MASK,Address,Mac,room\r\n"
                 "10.0.0.1, \"255.255.255.0\" ,10.0.0.11,00:1A:2B:3C:4D:01,\"hall, east\"\r\n",
                 false,
                 1,
                 {}},
        PlanCase{"NoHeader",
                 "# nothing but a comment\n",
                 false,
                 0,
                 {{1, "the plan has no header line"}}},
        PlanCase{"NoRows", Header + "# none yet\n", false, 0, {{2, "the plan has no rows"}}},
        PlanCase{"HeaderWithoutGateway",
                 "mac,ip,mask\n00:1A:2B:3C:4D:01,10.0.0.11,255.255.255.0\n",
                 false,
                 0,
                 {{1, "the header must name the columns mac, ip, mask and gateway"}}},
        PlanCase{"MalformedRows",
                 Header + "00:1A:2B:3C:4D:01,10.0.0.11,255.255.255.0\n"
                          "00:1A:2B:3C:4D,10.0.0.12,255.255.255.0,10.0.0.1\n"
                          "00:1A:2B:3C:4D:03,10.0.0.300,255.255.255.0,10.0.0.1\n"
                          "00:1A:2B:3C:4D:04,10.0.0.14,255.255.255.0,gw\n"
                          "00:1A:2B:3C:4D:05,\"10.0.0.15,255.255.255.0,10.0.0.1\n"
                          "00:1A:2B:3C:4D:06,10.0.0.16,255.255.255.0,10.0.0.1\n",
                 false,
                 1,
                 {{2, "expected 4 cells, found 3"},
                  {3, "'00:1A:2B:3C:4D' is not a MAC address like 00:1A:2B:3C:4D:5E"},
                  {4, "address '10.0.0.300' is not a dotted quad"},
                  {5, "gateway 'gw' is not a dotted quad"},
                  {6, "a quoted cell is not closed properly"}}},
        PlanCase{"DuplicateMacAndSharedAddress",
                 Header + "00:1A:2B:3C:4D:01,10.0.0.11,255.255.255.0,10.0.0.1\n"
                          "00:1a:2b:3c:4d:01,10.0.0.12,255.255.255.0,10.0.0.1\n"
                          "00:1A:2B:3C:4D:03,10.0.0.11,255.255.255.0,10.0.0.1\n",
                 false,
                 3,
                 {{3, "MAC address 00-1A-2B-3C-4D-01 is already on line 2"},
                  {4, "address 10.0.0.11 is already on line 2"}}},
        PlanCase{"AddressRules",
                 Header + "00:1A:2B:3C:4D:01,10.0.0.0,255.255.255.0,10.0.0.1\n"
                          "00:1A:2B:3C:4D:02,10.0.0.12,255.0.255.0,10.0.0.1\n"
                          "00:1A:2B:3C:4D:03,10.0.0.13,255.255.255.0,10.0.1.1\n",
                 false,
                 3,
                 {{2, "address 10.0.0.0 is the network address of mask 255.255.255.0"},
                  {3, "mask 255.0.255.0 is not contiguous"},
                  {4,
                   "gateway 10.0.1.1 is outside the subnet of 10.0.0.13 with mask "
                   "255.255.255.0"}}},
        PlanCase{"ForceAcceptsTheAddressRulesButNotBadText",
                 Header + "00:1A:2B:3C:4D:01,10.0.0.0,255.255.255.0,10.0.0.1\n"
                          "00:1A:2B:3C:4D:02,10.0.0.12,255.0.255.0,10.0.0.1\n"
                          "00:1A:2B:3C:4D:03,10.0.0.13,255.255.255.0,10.0.1.1.1\n",
                 true,
                 2,
                 {{4, "gateway '10.0.1.1.1' is not a dotted quad"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadPlanTest, KeepsTheValuesOfEachRow) {
    const Plan plan = ReadPlan(Header +
                                   "00:1A:2B:3C:4D:0F,10.0.0.11,255.255.254.0,\n"
                                   "00:1A:2B:3C:4D:10,10.0.1.12,255.255.254.0,10.0.0.1\n",
                               false);
    ASSERT_EQ(plan.rows.size(), 2u);
    EXPECT_EQ(plan.rows[0].line, 2);
    EXPECT_EQ(plan.rows[0].mac, (MacAddress{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x0F}));
    EXPECT_EQ(plan.rows[0].ip, (Ipv4Address{10, 0, 0, 11}));
    EXPECT_EQ(plan.rows[0].mask, (Ipv4Address{255, 255, 254, 0}));
    EXPECT_FALSE(plan.rows[0].gateway.has_value());
    EXPECT_EQ(plan.rows[1].gateway, (Ipv4Address{10, 0, 0, 1}));
}

DeviceRow Found(std::uint8_t macLast, Ipv4Address current, Ipv4Address afterReboot) {
    DeviceRow row;
    const std::uint8_t mac[] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, macLast};
    std::copy(std::begin(mac), std::end(mac), row.record.begin() + field::MacAddress);
    std::copy(current.begin(), current.end(), row.record.begin() + field::CurrentIp);
    std::copy(afterReboot.begin(), afterReboot.end(), row.record.begin() + field::SavedIp);
    return row;
}

TEST(CheckPlanAgainstDevicesTest, AnAddressAnotherDeviceHasNowOrAfterReboot) {
    const Plan plan = ReadPlan(Header +
                                   "00:1A:2B:3C:4D:01,10.0.0.11,255.255.255.0,\n"
                                   "00:1A:2B:3C:4D:02,10.0.0.12,255.255.255.0,\n"
                                   "00:1A:2B:3C:4D:03,10.0.0.13,255.255.255.0,\n"
                                   "00:1A:2B:3C:4D:04,10.0.0.14,255.255.255.0,\n",
                               false);
    ASSERT_TRUE(plan.problems.empty());
    const std::vector<DeviceRow> devices = {
        // Its own device may hold the address already: rewriting it changes nothing.
        Found(0x01, {10, 0, 0, 11}, {10, 0, 0, 11}),
        Found(0x09, {10, 0, 0, 12}, {10, 0, 0, 99}),
        Found(0x0A, {10, 0, 0, 98}, {10, 0, 0, 13}),
        Found(0x02, {10, 0, 0, 50}, {10, 0, 0, 50}),
    };
    const std::vector<PlanProblem> expected = {
        {3, "address 10.0.0.12 is the address of device 00-1A-2B-3C-4D-09 now"},
        {4, "address 10.0.0.13 is the address of device 00-1A-2B-3C-4D-0A after its reboot"},
    };
    EXPECT_EQ(CheckPlanAgainstDevices(plan.rows, devices), expected);
}

}  // namespace
}  // namespace kelvaro::cli
