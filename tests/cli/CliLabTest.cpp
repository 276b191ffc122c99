// kelvaro-cli itself, run as a program in the lab against simulated devices.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "CliLabSupport.h"

namespace kelvaro::lab {
namespace {

// RFC 4180: CRLF line ends, quoted cells with doubled quotes.
std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
    // Starts with one empty row that the first cells go into.
    std::vector<std::vector<std::string>> rows(1);
    std::string cell;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // Inside quotes, a doubled quote is one literal quote, and a single one closes the
            // quoting.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                cell += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                cell += c;
            }
        } else if (c == '"') {
            // A quote opens quoting anywhere in an unquoted cell.
            quoted = true;
        } else if (c == ',') {
            rows.back().push_back(cell);
            cell.clear();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            rows.back().push_back(cell);
            cell.clear();
            // A new row opens after every line end, so text ending in CR LF leaves an empty last
            // row.
            rows.emplace_back();
            ++i;
        } else {
            cell += c;
        }
    }
    // That empty row is dropped: "a,b\r\n" gives one row, holding a and b.
    if (rows.back().empty() && cell.empty()) rows.pop_back();
    return rows;
}

constexpr int CrowdSize = 300;

TEST(CliLab, SearchOfThreeHundredDevicesInEachFormat) {
    REQUIRE_LAB();
    const auto devices = StartDevices(CrowdSize);
    // A generous window: three hundred simulators answer on a machine shared with other work.
    const std::vector<std::string> search = {"search", "--timeout", "3000"};

    auto words = search;
    words.insert(words.end(), {"--format", "json"});
    const Outcome json = RunCli(words);
    ASSERT_EQ(json.status, 0) << json.err;
    QJsonParseError error;
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromStdString(json.out), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << json.out.substr(0, 200);
    ASSERT_TRUE(document.isArray());
    // Keyed by the MAC as the program writes it, so the CSV rows can be matched to it later.
    std::map<std::string, QJsonObject> byMac;
    for (const QJsonValue& value : document.array()) {
        const QJsonObject object = value.toObject();
        byMac[object.value("mac").toString().toStdString()] = object;
    }
    // The array length and the count of distinct MACs both equal 300, so no device is missing or
    // listed twice.
    ASSERT_EQ(document.array().size(), CrowdSize);
    ASSERT_EQ(byMac.size(), static_cast<std::size_t>(CrowdSize));
    for (int n = 0; n < CrowdSize; ++n) {
        const QJsonObject& row = byMac[ShownMac(n)];
        EXPECT_EQ(row.value("after_reboot_ip").toString().toStdString(), SavedIp(n)) << ShownMac(n);
        EXPECT_EQ(row.value("firmware").toString(), "2.5");
        EXPECT_EQ(row.value("firmware_major").toInt(-1), 2);
        EXPECT_EQ(row.value("sender_port").toInt(-1), 5002);
        EXPECT_EQ(row.value("sender").toString().toStdString(),
                  LabVariable("KELVARO_LAB_DEV" + std::to_string(1 + n % Namespaces()) + "_IP"));
        EXPECT_FALSE(row.value("interface").toString().isEmpty());
        EXPECT_TRUE(row.value("duplicate_mac").isBool());
        EXPECT_FALSE(row.value("duplicate_mac").toBool());
        // Null in JSON; the CSV check below expects an empty cell.
        EXPECT_TRUE(row.value("dhcp_current").isNull());
    }

    words = search;
    words.insert(words.end(), {"--format", "csv"});
    const Outcome csv = RunCli(words);
    ASSERT_EQ(csv.status, 0) << csv.err;
    const auto rows = ParseCsv(csv.out);
    // A header row plus one row per device.
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(CrowdSize + 1));
    const std::vector<std::string>& header = rows.front();
    // The same fields as JSON, less the key that names the JSON record's shape.
    std::set<std::string> keys;
    for (const QString& key : byMac.begin()->second.keys()) keys.insert(key.toStdString());
    // erase returns 1 only if the JSON had the key, so this also checks that it is there.
    EXPECT_EQ(keys.erase("schema"), 1u);
    // Column order may differ, so the two sets are compared.
    EXPECT_EQ(std::set<std::string>(header.begin(), header.end()), keys);
    std::set<std::string> csvMacs;
    for (std::size_t r = 1; r < rows.size(); ++r) {
        // Each row is as wide as the header, so the cells map one to one onto the names.
        ASSERT_EQ(rows[r].size(), header.size()) << "row " << r;
        std::map<std::string, std::string> cells;
        for (std::size_t c = 0; c < header.size(); ++c) cells[header[c]] = rows[r][c];
        csvMacs.insert(cells["mac"]);
        // The JSON record with the same MAC, for a cell-by-cell cross-check.
        const QJsonObject& same = byMac[cells["mac"]];
        EXPECT_EQ(cells["after_reboot_ip"], same.value("after_reboot_ip").toString().toStdString());
        EXPECT_EQ(cells["firmware_minor"], "5");
        EXPECT_EQ(cells["write_protected"], "false");
        EXPECT_EQ(cells["dhcp_current"], "");
    }
    // Distinct MACs again, this time for the CSV.
    EXPECT_EQ(csvMacs.size(), static_cast<std::size_t>(CrowdSize));

    words = search;
    words.insert(words.end(), {"--format", "table"});
    const Outcome table = RunCli(words);
    ASSERT_EQ(table.status, 0) << table.err;
    // A header line and one line per device.
    EXPECT_EQ(Lines(table.out), CrowdSize + 1);
    // rfind at 0 checks that the output begins with "MAC ".
    EXPECT_EQ(table.out.rfind("MAC ", 0), 0u);
    // The first, a middle and the last device, each followed by its firmware.
    for (int n : {0, 149, 299})
        EXPECT_NE(table.out.find(ShownMac(n) + "  2.5 "), std::string::npos);
}

std::vector<std::string> SetWords(int n, const std::string& ip,
                                  std::vector<std::string> extra = {}) {
    std::vector<std::string> words = {"set",    MacText(n),      "--ip",      ip,
                                      "--mask", "255.255.255.0", "--gateway", "198.18.0.1"};
    words.insert(words.end(), extra.begin(), extra.end());
    return words;
}

TEST(CliLab, SetIsVerified) {
    REQUIRE_LAB();
    const auto devices = StartDevices(2);
    // Only device 1 is written; device 0 is there to show that nothing strays to it.
    const Outcome run = RunCli(SetWords(1, "198.18.0.77"));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(
        run.out,
        "verified: " + ShownMac(1) +
            " reports after-reboot 198.18.0.77 mask 255.255.255.0 gateway 198.18.0.1 (1 write)\n");
    EXPECT_TRUE(devices[0]->RecordedRequests().empty());
    const auto taken = devices[1]->RecordedRequests();
    ASSERT_EQ(taken.size(), 1u);
    // The recorded request carries 77 at field::SavedIp + 3, the last octet of the new address.
    EXPECT_EQ(taken[0][field::SavedIp + 3], 77);
}

TEST(CliLab, PlanWithADuplicateMacIsRefusedBeforeAnythingIsSent) {
    REQUIRE_LAB();
    const auto devices = StartDevices(1);
    QTemporaryDir folder;
    const std::string plan = folder.filePath("plan.csv").toStdString();
    std::ofstream(plan) << "# two rows for one device\nmac,ip,mask,gateway\n"
                        << MacText(0) << ",198.18.0.70,255.255.255.0,198.18.0.1\n"
                        << MacText(0) << ",198.18.0.71,255.255.255.0,198.18.0.1\n";
    const Outcome run = RunCli({"apply", plan});
    // Exit 2, with one message per problem and a summary, and nothing on stdout.
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, plan + ":4: MAC address " + ShownMac(0) + " is already on line 3\n" +
                           "kelvaro-cli apply: the plan has 1 problem(s); nothing was sent\n");
    EXPECT_TRUE(run.out.empty());
    // A search sent behind anything the program might have sent: it is the only one to arrive.
    devices[0]->Sync();
    // Only the Sync search arrived, so the refused run sent not even a search.
    EXPECT_EQ(devices[0]->SearchesReceived(), 1);
    EXPECT_TRUE(devices[0]->RecordedRequests().empty());
}

TEST(CliLab, PingAndExchangeWriteTheTestPagesLines) {
    REQUIRE_LAB();
    // Device 1 runs with --text-silent; the silent exchange below goes to it.
    const auto devices = StartDevices(2, {{1, {"--text-silent"}}});
    const std::string talking = devices[0]->Ip();

    const Outcome ping = RunCli({"ping", talking, "-c", "2"});
    EXPECT_EQ(ping.status, 0) << ping.err;
    // Dots in the address are escaped for the regex; the times vary, so only their digits are
    // matched.
    EXPECT_TRUE(std::regex_match(
        ping.out,
        std::regex("(Reply from " + std::regex_replace(talking, std::regex("\\."), "\\.") +
                   ": bytes=32 time=[0-9]+ms TTL=[0-9]+\n){2}--- " +
                   std::regex_replace(talking, std::regex("\\."), "\\.") +
                   ": 2 sent, 2 received, 0% lost, time min/avg/max [0-9]+/[0-9]+/[0-9]+ ms\n")))
        << ping.out;

    // The simulator echoes the text; it crosses the wire in code page 1251 both ways.
    const Outcome echo = RunCli({"exchange", talking, "Статус?"});
    EXPECT_EQ(echo.status, 0) << echo.err;
    EXPECT_EQ(echo.out, "Статус?\n");

    const Outcome silent = RunCli({"exchange", devices[1]->Ip(), "status"});
    // A device that stays silent gives exit 1, no stdout and an error line.
    EXPECT_EQ(silent.status, 1);
    EXPECT_EQ(silent.out, "");
    EXPECT_EQ(silent.err.rfind("kelvaro-cli exchange: ERROR!", 0), 0u) << silent.err;
}

// The usage rules themselves are the unit tests' (CommandLineTest); here, that the program is
// wired to them.
TEST(CliLab, BadUsageExitsTwoWithOneLine) {
    REQUIRE_LAB();
    const Outcome run = RunCli({"search", "--all"});
    EXPECT_EQ(run.status, 2);
    // Counted over both streams together, so the line may be on either one.
    EXPECT_EQ(Lines(run.out + run.err), 1) << run.out << run.err;
}

}  // namespace
}  // namespace kelvaro::lab
