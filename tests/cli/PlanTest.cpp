/*
 * Checks reading a device plan. The plan is a header naming mac, ip and mask, with gateway
 * optional, in any order and case, separated by ',', ';' or tabs, followed by rows. ReadPlan
 * returns the parsed rows and every problem with its line number. Each case compares the row count
 * and the full problem list in line order. Also tested are a WritePlan round trip and ReadAllText,
 * which pulls text from a reader callback in pieces under a size limit.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

#include "Plan.h"

namespace kelvaro::cli {
namespace {

const std::string Hint =
    " (it is a number: a spreadsheet may have converted the address; format the column as text, "
    "or type the address with a leading ', and save again)";

struct PlanCase {
    const char* name;
    std::string text;
    // When true, the address rules (network address, holes in a mask, loopback) are waived; text
    // that does not parse is still refused.
    bool force;
    std::size_t rows;                   // rows that parsed
    std::vector<PlanProblem> problems;  // every one, in line order
};

class ReadPlanTest : public ::testing::TestWithParam<PlanCase> {};

// Rows that fail the address rules are still counted in rows, which is why AddressRules expects
// three rows next to three problems.
TEST_P(ReadPlanTest, ReportsEveryProblemWithItsLine) {
    const PlanCase& c = GetParam();
    const Plan plan = ReadPlan(c.text, c.force);
    EXPECT_EQ(plan.rows.size(), c.rows);
    EXPECT_EQ(plan.problems, c.problems);
}

// A comma-separated header that many cases share.
const std::string Header = "mac,ip,mask,gateway\n";

// Line numbers count physical lines from 1, including comments and blank lines, and a quoted cell
// holding a newline uses two. A missing header or missing rows is reported one line past the end.
// A '#' line is a comment only if it has no separator. Lines of nothing but separators and spaces
// are skipped. MACs compare without regard to case, and a repeated MAC or address names the line
// it first appeared on.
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
        PlanCase{"ByteOrderMarkAndSemicolonsAsASpreadsheetSavesThem",
                 "\xEF\xBB\xBFmac;ip;mask;gateway\r\n"
                 "00:1A:2B:3C:4D:01;10.0.0.11;255.255.255.0;10.0.0.1\r\n"
                 "00:1A:2B:3C:4D:02;10.0.0.12;255.255.255.0;\r\n",
                 false,
                 2,
                 {}},
        PlanCase{"MasksAsPrefixLengthsAndABlankSpreadsheetRow",
                 "mac;ip;mask;gateway\n"
                 "00:1A:2B:3C:4D:01;10.0.0.11;/24;10.0.0.1\n;;;\n"
                 "00:1A:2B:3C:4D:02;10.0.0.12;24;\n ; ;\t; \n",
                 false,
                 2,
                 {}},
        PlanCase{"MasksThatReadNoWay",
                 Header + "00:1A:2B:3C:4D:01,10.0.0.11,/33,\n00:1A:2B:3C:4D:02,10.0.0.12,33,\n"
                          "00:1A:2B:3C:4D:03,10.0.0.13,2x,\n00:1A:2B:3C:4D:04,10.0.0.14,/,\n"
                          "00:1A:2B:3C:4D:05,10.0.0.15,024,\n",
                 false,
                 0,
                 {{2, "mask '/33' is not a mask like 255.255.255.0, /24 or 24"},
                  {3, "mask '33' is not a mask like 255.255.255.0, /24 or 24"},
                  {4, "mask '2x' is not a mask like 255.255.255.0, /24 or 24"},
                  {5, "mask '/' is not a mask like 255.255.255.0, /24 or 24"},
                  {6, "mask '024' is not a mask like 255.255.255.0, /24 or 24"}}},
        PlanCase{"TheTsvThatSearchWrites",
                 "mac\tafter_reboot_ip\tafter_reboot_mask\tafter_reboot_gateway\n"
                 "00-1A-2B-3C-4D-01\t10.0.0.11\t255.255.255.0\t10.0.0.1\n",
                 false,
                 1,
                 {}},
        PlanCase{"NoGatewayColumn",
                 "mac,ip,mask\n00:1A:2B:3C:4D:01,10.0.0.11,255.255.255.0\n",
                 false,
                 1,
                 {}},
        PlanCase{"TheSearchsOwnCsvEdited",
                 "mac,firmware,current_ip,after_reboot_ip,after_reboot_mask,"
                 "after_reboot_gateway,duplicate_mac\r\n"
                 "00-1A-2B-3C-4D-01,3.7,10.0.0.50,10.0.0.11,255.255.255.0,10.0.0.1,false\r\n",
                 false,
                 1,
                 {}},
        PlanCase{"ExtraCellsNameTheSeparator",
                 Header + "00:1A:2B:3C:4D:01,10.0.0.11,255.255.255.0,10.0.0.1\n" +
                     "mac,ip,mask,gateway,notes\n",
                 false,
                 1,
                 {{3, "expected 4 cells separated by ',', found 5"}}},
        PlanCase{"ARowWhoseFirstCellBeginsWithAHashIsARow",
                 "notes,mac,ip,mask,gateway\n"
                 "#1 floor,00:1A:2B:3C:4D:01,10.0.0.11,255.255.255.0,10.0.0.1\n"
                 "\"second\nfloor\",00:1A:2B:3C:4D:02,10.0.0.12,255.255.255.0,10.0.0.1\n"
                 "#no separator: a comment\n"
                 "x,00:1A:2B:3C:4D:0G,10.0.0.13,255.255.255.0,10.0.0.1\n",
                 false,
                 2,
                 {{6, "'00:1A:2B:3C:4D:0G' is not a MAC address like 00:1A:2B:3C:4D:5E"}}},
        PlanCase{"NoHeader",
                 "# nothing but a comment\n",
                 false,
                 0,
                 {{2, "the plan has no header line"}}},
        PlanCase{"NoRows", Header + "# none yet\n", false, 0, {{3, "the plan has no rows"}}},
        PlanCase{"HeaderWithoutMask",
                 "mac;ip;gw\n00:1A:2B:3C:4D:01;10.0.0.11;10.0.0.1\n",
                 false,
                 0,
                 {{1,
                   "the header must name the columns mac, ip and mask (and may name "
                   "gateway), separated by ',', ';' or tabs; found 'mac;ip;gw'"}}},
        PlanCase{"MalformedRows",
                 Header + "00:1A:2B:3C:4D:01,10.0.0.11,255.255.255.0\n"
                          "00:1A:2B:3C:4D,10.0.0.12,255.255.255.0,10.0.0.1\n"
                          "00:1A:2B:3C:4D:03,10.0.0.300,255.255.255.0,10.0.0.1\n"
                          "00:1A:2B:3C:4D:04,10.0.0.14,255.255.255.0,gw\n"
                          "00:1A-2B:3C:4D:05,10.0.0.15,255.255.255.0,10.0.0.1\n"
                          "00:1A:2B:3C:4D:06,198.18.210.,255.255.255.0,\n"
                          "00:1A:2B:3C:4D:07,\"10.0.0.17,255.255.255.0,10.0.0.1\n",
                 false,
                 0,
                 {{2, "expected 4 cells separated by ',', found 3"},
                  {3, "'00:1A:2B:3C:4D' is not a MAC address like 00:1A:2B:3C:4D:5E"},
                  {4, "address '10.0.0.300' is not an address like 192.168.0.10"},
                  {5, "gateway 'gw' is not an address like 192.168.0.10"},
                  {6, "'00:1A-2B:3C:4D:05' is not a MAC address like 00:1A:2B:3C:4D:5E"},
                  {7, "address '198.18.210.' is not an address like 192.168.0.10"},
                  {8, "a quoted cell is not closed properly"}}},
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
                          "00:1A:2B:3C:4D:03,127.0.0.5,255.0.0.0,\n",
                 false,
                 3,
                 {{2,
                   "address 10.0.0.0 is the network address of mask 255.255.255.0 (--force "
                   "writes it all the same)"},
                  {3, "mask 255.0.255.0 is not contiguous (--force writes it all the same)"},
                  {4,
                   "address 127.0.0.5 is a loopback address (127.0.0.0/8) (--force writes "
                   "it all the same)"}}},
        PlanCase{"ForceAcceptsTheAddressRulesButNotBadText",
                 Header + "00:1A:2B:3C:4D:01,10.0.0.0,255.255.255.0,10.0.0.1\n"
                          "00:1A:2B:3C:4D:02,10.0.0.12,255.0.255.0,10.0.0.1\n"
                          "00:1A:2B:3C:4D:03,10.0.0.13,255.255.255.0,10.0.1.1.1\n",
                 true,
                 2,
                 {{4, "gateway '10.0.1.1.1' is not an address like 192.168.0.10"}}},
        // A spreadsheet that read an address's dots as thousands separators saved a number.
        PlanCase{"AddressesASpreadsheetTurnedIntoNumbers",
                 "mac;ip;mask;gateway\r\n"
                 "00:1A:2B:3C:4D:01;198.18.0.11;255255255128;\r\n"
                 "00:1A:2B:3C:4D:02;19818012;255.255.255.128;\r\n"
                 "00:1A:2B:3C:4D:03;198.18.0.13;2,55255E+11;\r\n"
                 "00:1A:2B:3C:4D:04;198.18.0.14;255.255.255.128;1.98180E+11\r\n"
                 "00:1A:2B:3C:4D:05;198.18.0.15;255.255.255.1e;\r\n"
                 "00:1A:2B:3C:4D:06;198.18.0.16;255255.;\r\n",
                 false,
                 0,
                 {{2, "mask '255255255128' is not a mask like 255.255.255.0, /24 or 24" + Hint},
                  {3, "address '19818012' is not an address like 192.168.0.10" + Hint},
                  {4, "mask '2,55255E+11' is not a mask like 255.255.255.0, /24 or 24" + Hint},
                  {5, "gateway '1.98180E+11' is not an address like 192.168.0.10" + Hint},
                  {6, "mask '255.255.255.1e' is not a mask like 255.255.255.0, /24 or 24"},
                  {7, "mask '255255.' is not a mask like 255.255.255.0, /24 or 24"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadPlanTest, KeepsTheValuesOfEachRow) {
    const Plan plan = ReadPlan(Header +
                                   "00:1A:2B:3C:4D:0F,10.0.0.11,255.255.254.0,\n"
                                   "\"00:1A:2B:3C:4D:10\",10.0.1.12,255.255.254.0,10.0.0.1\n",
                               false);
    ASSERT_EQ(plan.rows.size(), 2u);
    EXPECT_EQ(plan.rows[0].line, 2);
    EXPECT_EQ(plan.rows[0].mac, (MacAddress{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x0F}));
    EXPECT_EQ(plan.rows[0].ip, (Ipv4Address{10, 0, 0, 11}));
    EXPECT_EQ(plan.rows[0].mask, (Ipv4Address{255, 255, 254, 0}));
    EXPECT_FALSE(plan.rows[0].gateway.has_value());
    EXPECT_EQ(plan.rows[1].gateway, (Ipv4Address{10, 0, 0, 1}));
    EXPECT_EQ(plan.separator, ',');
}

// A plan written out reads back as the same rows, however its lines are laid out.
TEST(ReadPlanTest, WrittenPlanReadsBackRowForRow) {
    const Plan first = ReadPlan(
        "# moves\r\n\r\nGATEWAY;Mac;mask;ip;note\r\n"
        ";00-1a-2b-3c-4d-01;255.255.255.0;10.0.0.11;\"a;b\"\r\n\r\n"
        "10.0.0.1;00:1A:2B:3C:4D:02;255.255.0.0;10.0.0.12;\"line\r\nbreak\"\r\n",
        false);
    ASSERT_TRUE(first.problems.empty()) << first.problems.front().text;
    EXPECT_EQ(first.separator, ';');
    // Only the four values are compared, since WritePlan lays lines out in its own way and line
    // numbers differ.
    const Plan again = ReadPlan(WritePlan(first.rows), false);
    ASSERT_TRUE(again.problems.empty());
    ASSERT_EQ(again.rows.size(), first.rows.size());
    for (std::size_t i = 0; i < first.rows.size(); ++i) {
        EXPECT_EQ(again.rows[i].mac, first.rows[i].mac);
        EXPECT_EQ(again.rows[i].ip, first.rows[i].ip);
        EXPECT_EQ(again.rows[i].mask, first.rows[i].mask);
        EXPECT_EQ(again.rows[i].gateway, first.rows[i].gateway);
    }
    EXPECT_EQ(first.rows[1].line, 6);
}

// A pipe hands over what its writer has written so far: the reader goes on to the end.
TEST(ReadAllTextTest, ReadsPieceByPieceToTheEndOrPastTheLimit) {
    const std::string plan = Header + "00:1A:2B:3C:4D:01,10.0.0.11,255.255.255.0,198.18.210.100\n";
    // Pieces of 1 byte, 7 bytes and the whole text: the result must not depend on how the reader
    // splits it.
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, plan.size()}) {
        std::size_t at = 0;
        const auto pieces = [&](char* buffer, std::size_t size) -> long {
            // Hands over at most one piece, and no more than the buffer or what is left. It
            // returns 0 once all text is given, which marks the end.
            const std::size_t n = std::min({piece, size, plan.size() - at});
            std::copy_n(plan.data() + at, n, buffer);
            at += n;
            return static_cast<long>(n);
        };
        EXPECT_EQ(ReadAllText(pieces, 1 << 20), plan) << piece;
        // The lambda holds at by reference, so it is reset before it is used again.
        at = 0;
        // A limit one byte below the text's size gives no text at all, whatever the piece size.
        EXPECT_FALSE(ReadAllText(pieces, plan.size() - 1).has_value()) << piece;
    }
    // A reader that returns -1 with errno set makes ReadAllText throw runtime_error.
    const auto failing = [](char*, std::size_t) -> long {
        errno = EIO;
        return -1;
    };
    EXPECT_THROW(ReadAllText(failing, 100), std::runtime_error);
}

}  // namespace
}  // namespace kelvaro::cli
