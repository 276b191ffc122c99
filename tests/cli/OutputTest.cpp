/*
 * Checks the CLI's output layer against exact expected text. Single values are escaped for CSV,
 * TSV, JSON and the terminal. RowFields turns a DeviceRow into a keyed record that FormatJson,
 * FormatCsv, FormatTsv and FormatJsonLines render. Also covered are duplicate-MAC marking,
 * sorting, the search table and its fitting to a terminal width, and the parsing of masks and
 * durations. Most tests copy the single row that Sample builds and change one field, so a changed
 * key order, spacing or line ending in any formatter fails here.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <optional>
#include <regex>
#include <sstream>
#include <string>

#include "DeviceRows.h"
#include "FoundedBuilder.h"
#include "Output.h"

namespace kelvaro::cli {
namespace {

// One CSV case: the raw text and the exact field CsvField must return for it.
struct CsvCase {
    std::string text;
    std::string field;
};

class CsvFieldTest : public ::testing::TestWithParam<CsvCase> {};

// The whole field is compared, so a value that gains or loses quotes or an apostrophe fails.
TEST_P(CsvFieldTest, QuotesOnlyWhatNeedsIt) {
    EXPECT_EQ(CsvField(GetParam().text), GetParam().field);
}

// RFC 4180 quoting, and text that a spreadsheet would run as a formula kept as text.
INSTANTIATE_TEST_SUITE_P(
    Rfc4180, CsvFieldTest,
    ::testing::Values(CsvCase{"eth0", "eth0"}, CsvCase{"", ""}, CsvCase{"3.7", "3.7"},
                      CsvCase{"a,b", "\"a,b\""}, CsvCase{"a;b", "\"a;b\""},
                      CsvCase{"say \"hi\"", "\"say \"\"hi\"\"\""},
                      CsvCase{"two\nlines", "\"two\nlines\""}, CsvCase{"cr\r", "\"cr\r\""},
                      CsvCase{"=1+2", "'=1+2"}, CsvCase{"+1+2", "'+1+2"},
                      CsvCase{"@SUM(A1)", "'@SUM(A1)"}, CsvCase{"-cmd", "'-cmd"},
                      CsvCase{"-12.5", "-12.5"}, CsvCase{"+7", "+7"},
                      CsvCase{"=HYPERLINK(\"x\",1)", "\"'=HYPERLINK(\"\"x\"\",1)\""}));

// In TSV, tab, LF and CR each become one space instead of being quoted, and commas and quotes pass
// unchanged. The leading-apostrophe guard for formula text still applies, as it does in CSV.
TEST(TsvFieldTest, NoQuotingAndNoBreaks) {
    EXPECT_EQ(TsvField("a\tb\nc\rd"), "a b c d");
    EXPECT_EQ(TsvField("a,\"b\""), "a,\"b\"");
    EXPECT_EQ(TsvField("=1+2"), "'=1+2");
}

TEST(JsonStringTest, EscapesAndKeepsTheTextValidUtf8) {
    EXPECT_EQ(JsonString("a\"b\\c\n\x1b"), "\"a\\\"b\\\\c\\n\\u001b\"");
    EXPECT_EQ(JsonString("\xd0\xb1"), "\"\xd0\xb1\"");
    // Bytes that are no UTF-8 (an interface name may hold any) become U+FFFD.
    EXPECT_EQ(JsonString("eth\xff\xc0\x80\xd0"), "\"eth\\ufffd\\ufffd\\ufffd\\ufffd\"");
}

// ESC, BEL and DEL each become '?', while a tab is kept. The two-byte encoding of the C1 control
// U+009B becomes a single '?', but other multibyte characters pass through.
TEST(ForTerminalTest, ControlCharactersBecomeQuestionMarks) {
    // Only the ESC byte is replaced; "[7m" remains as plain text, so no escape sequence reaches
    // the terminal.
    EXPECT_EQ(ForTerminal("eth\x1b[7m0\x07\x7f"), "eth?[7m0??");
    EXPECT_EQ(ForTerminal("tab\tstays"), "tab\tstays");
    // The literal is split after \x9b because a hex escape would otherwise swallow the following
    // digits "31".
    EXPECT_EQ(ForTerminal("c1 \xc2\x9b"
                          "31m, not \xd0\xb1"),
              "c1 ?31m, not \xd0\xb1");
}

DeviceRow Sample() {
    DeviceRow row;
    row.record =
        testing::Founded()
            .Mac("00:1A:2B:3C:4D:5E")
            .Firmware(3, 7)
            .Capabilities(capability::Dhcp | capability::IpSources | capability::WriteProtection)
            .SavedFlags(flag::Dhcp | flag::WriteProtected)
            .CurrentFlags(0)
            .SavedSource(0xE2)  // code 2, high bits not part of it
            .CurrentSource(0x05)
            .SavedIp("10.0.0.5")
            .CurrentIp("192.168.0.7")
            .Record();
    // The comma forces CSV quoting, which the header test expects as "lab,1" in quotes.
    row.interfaceName = "lab,1";
    // The address and port come out as "sender" and "sender_port".
    row.sender = {{198, 18, 0, 11}, 5002};
    return row;
}

// The second row drops every known capability and the interface name. Its keys must still equal
// the first row's, so a value that cannot be known is written as null and its key is never left
// out.
TEST(RowFieldsTest, JsonParsesBackWithTypedValues) {
    DeviceRow other = Sample();
    other.record[field::Capabilities] = 0x40;  // nothing the program knows, one bit it does not
    other.interfaceName.clear();
    // Both rows go into one array to check the array form, and also that both objects get the same
    // key set.
    const std::string json = FormatJson({RowFields(Sample()), RowFields(other)});
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(json), &error);
    // Streaming the JSON text shows exactly what failed to parse.
    ASSERT_EQ(error.error, QJsonParseError::NoError) << json;
    ASSERT_TRUE(document.isArray());
    ASSERT_EQ(document.array().size(), 2);

    const QJsonObject first = document.array().at(0).toObject();
    // The MAC is written in upper case with hyphens, whatever form the builder got.
    EXPECT_EQ(first.value("mac").toString(), "00-1A-2B-3C-4D-5E");
    EXPECT_EQ(first.value("firmware").toString(), "3.7");
    EXPECT_EQ(first.value("firmware_major").toInt(), 3);
    EXPECT_EQ(first.value("interface").toString(), "lab,1");
    EXPECT_EQ(first.value("sender").toString(), "198.18.0.11");
    EXPECT_EQ(first.value("sender_port").toInt(), 5002);
    EXPECT_EQ(first.value("current_ip").toString(), "192.168.0.7");
    EXPECT_EQ(first.value("after_reboot_ip").toString(), "10.0.0.5");
    EXPECT_EQ(first.value("current_ip_source").toString(), "DHCP");
    EXPECT_EQ(first.value("after_reboot_ip_source").toString(), "EEPROM");
    EXPECT_EQ(first.value("after_reboot_ip_source_code").toInt(), 2);
    EXPECT_TRUE(first.value("write_protection").toBool());
    EXPECT_TRUE(first.value("write_protected").toBool());
    EXPECT_FALSE(first.value("dhcp_current").toBool());
    EXPECT_TRUE(first.value("dhcp_current").isBool());
    EXPECT_TRUE(first.value("dhcp_after_reboot").toBool());
    // Sample has no auto-IP capability, so its switch has no value at all.
    EXPECT_TRUE(first.value("auto_ip_current").isNull());
    EXPECT_FALSE(first.value("unknown_parameters").toBool());

    const QJsonObject second = document.array().at(1).toObject();
    EXPECT_EQ(second.keys(), first.keys());
    // Once its capabilities are gone, IP sources and the DHCP switch become null. The empty
    // interface name is null as well.
    EXPECT_TRUE(second.value("interface").isNull());
    EXPECT_TRUE(second.value("current_ip_source").isNull());
    EXPECT_TRUE(second.value("dhcp_after_reboot").isNull());
    EXPECT_TRUE(second.value("unknown_parameters").toBool());
}

// The address-mode switches as the fields modes and next_modes word them, from the bits of
// Capabilities and of CurrentFlags and SavedFlags.
struct ModesCase {
    // Used as the gtest case name by the name generator below.
    const char* name;
    // Written straight into the record; the cases show bit 0x01 is dhcp, 0x02 is ip-gleaning and
    // 0x04 is autoip.
    std::uint8_t capabilities, currentFlags, savedFlags;
    std::optional<std::string> modes, nextModes;  // none: no value
};

class AddressModesValueTest : public ::testing::TestWithParam<ModesCase> {};

// The modes are reached three ways: through modes and next_modes in RowFields, and through
// AddressModesValue for the current moment. The modes paths must agree.
TEST_P(AddressModesValueTest, ListsTheSwitchesThatAreOn) {
    DeviceRow row = Sample();
    row.record[field::Capabilities] = GetParam().capabilities;
    row.record[field::CurrentFlags] = GetParam().currentFlags;
    row.record[field::SavedFlags] = GetParam().savedFlags;
    // A value that holds neither monostate nor a string makes std::get throw, which fails the
    // test.
    const auto text = [](const FieldValue& value) -> std::optional<std::string> {
        if (std::holds_alternative<std::monostate>(value)) return std::nullopt;
        return std::get<std::string>(value);
    };
    // SelectFields keeps the requested order, so index 0 is modes and index 1 is next_modes.
    const Record fields = SelectFields(RowFields(row), {"modes", "next_modes"});
    EXPECT_EQ(text(fields[0].value), GetParam().modes);
    EXPECT_EQ(text(fields[1].value), GetParam().nextModes);
    EXPECT_EQ(text(AddressModesValue(row.View(), FlagsMoment::Now)), GetParam().modes);
}

// The cases tell an empty list from no value. In NoneOnIsEmpty the switches exist but are off,
// which gives "". In NoSwitchesNoValue, capabilities 0x38 has none of the three switch bits, which
// gives no value. In AbsentSwitchNotListed, capabilities 0x04 with current flags 0x07 lists only
// autoip. Saved bit 0x20 is ignored.
INSTANTIATE_TEST_SUITE_P(
    Cases, AddressModesValueTest,
    ::testing::Values(
        ModesCase{"AllOn", 0x07, 0x07, 0x07, "dhcp,ip-gleaning,autoip", "dhcp,ip-gleaning,autoip"},
        ModesCase{"NoneOnIsEmpty", 0x07, 0x00, 0x20, "", ""},
        ModesCase{"NowAndAfterRebootApart", 0x07, 0x01, 0x06, "dhcp", "ip-gleaning,autoip"},
        ModesCase{"DhcpAndAutoIp", 0x05, 0x05, 0x04, "dhcp,autoip", "autoip"},
        // A switch the device does not have is never on, whatever its flag bit says.
        ModesCase{"AbsentSwitchNotListed", 0x04, 0x07, 0x03, "autoip", ""},
        ModesCase{"NoSwitchesNoValue", 0x38, 0x07, 0x07, std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The keys, written out: a renamed or moved key fails here, in JSON and CSV alike.
const char* const ExpectedKeys =
    "mac,firmware,firmware_major,firmware_minor,interface,sender,sender_port,current_ip,"
    "current_mask,current_gateway,after_reboot_ip,after_reboot_mask,after_reboot_gateway,"
    "current_ip_source,current_ip_source_code,after_reboot_ip_source,after_reboot_ip_source_code,"
    "write_protection,write_protected,dhcp_current,dhcp_after_reboot,ip_gleaning_current,"
    "ip_gleaning_after_reboot,auto_ip_current,auto_ip_after_reboot,nbns,unknown_parameters,"
    "duplicate_mac,modes,next_modes";

// CSV uses the shared key list, DeviceFieldKeys, as its header. The header must match ExpectedKeys
// exactly, and the JSON object must write the same keys in the same order.
TEST(RowFieldsTest, CsvAndJsonHaveTheSameKeysInTheSameOrder) {
    const std::string csv = FormatCsv(DeviceFieldKeys, {RowFields(Sample())});
    const auto headerEnd = csv.find("\r\n");
    ASSERT_NE(headerEnd, std::string::npos);
    EXPECT_EQ(csv.substr(0, headerEnd), ExpectedKeys);
    // rfind with a start of 0 returns 0 only if the row starts with this text. The row shows the
    // quoted interface name and firmware split into major 3 and minor 7.
    EXPECT_EQ(
        csv.substr(headerEnd + 2).rfind("00-1A-2B-3C-4D-5E,3.7,3,7,\"lab,1\",198.18.0.11,5002,", 0),
        0u)
        << csv;
    EXPECT_EQ(csv.substr(csv.size() - 2), "\r\n");
    // DHCP off now and on after reboot: modes empty, next_modes "dhcp".
    EXPECT_NE(csv.find(",true,true,false,true,,,,,false,false,false,,dhcp\r\n"), std::string::npos)
        << csv;

    // The JSON object's keys in the order they stand in the text.
    const std::string json = JsonObject(RowFields(Sample()));
    // Each key is followed by `": `; the scan then goes back to the key's opening quote. This
    // works only because no value in Sample contains `": `.
    std::string keys;
    for (std::size_t at = json.find("\": "); at != std::string::npos;
         at = json.find("\": ", at + 1)) {
        // Searching from at - 1 skips the quote that closes the key itself.
        const std::size_t open = json.rfind('"', at - 1);
        keys += (keys.empty() ? "" : ",") + json.substr(open + 1, at - open - 1);
    }
    EXPECT_EQ(keys, ExpectedKeys);
}

// SelectFields keeps the order asked for. Passing false to FormatCsv drops the header. TSV ends
// lines with \n, and JSON Lines writes one object per line. An empty list gives "[]\n", and an
// unknown key throws.
TEST(RowFieldsTest, FieldsAndHeaderlessOutputs) {
    const Record chosen = SelectFields(RowFields(Sample()), {"after_reboot_ip", "mac"});
    EXPECT_EQ(FormatCsv({"after_reboot_ip", "mac"}, {chosen}, false),
              "10.0.0.5,00-1A-2B-3C-4D-5E\r\n");
    EXPECT_EQ(FormatTsv({"after_reboot_ip", "mac"}, {chosen}),
              "after_reboot_ip\tmac\n10.0.0.5\t00-1A-2B-3C-4D-5E\n");
    EXPECT_EQ(FormatJsonLines({chosen, chosen}),
              "{\"after_reboot_ip\": \"10.0.0.5\", \"mac\": \"00-1A-2B-3C-4D-5E\"}\n"
              "{\"after_reboot_ip\": \"10.0.0.5\", \"mac\": \"00-1A-2B-3C-4D-5E\"}\n");
    EXPECT_EQ(FormatJson({}), "[]\n");
    EXPECT_THROW(SelectFields(RowFields(Sample()), {"colour"}), std::invalid_argument);
}

// Six copies of one row in three MAC groups. Rows 0 and 1 match in MAC, sender and interface, so
// they are one device answering twice. Rows 2 and 3 share MAC ..01 from different senders, and
// rows 4 and 5 share MAC ..02 behind different interfaces; all four of those are marked.
TEST(RowFieldsTest, DuplicateMacFlagsAnotherSenderOrAnotherInterface) {
    std::vector<DeviceRow> rows(6, Sample());
    rows[1].interfaceIndex = 0;  // the same device answering twice on one interface: no duplicate
    // Offset 5 is the last MAC byte, so changing it gives a distinct MAC.
    rows[2].record[field::MacAddress + 5] = 0x01;
    rows[3].record[field::MacAddress + 5] = 0x01;
    rows[3].sender.address = {198, 18, 0, 12};  // a second device with that MAC address
    rows[4].record[field::MacAddress + 5] = 0x02;
    rows[5].record[field::MacAddress + 5] = 0x02;
    rows[5].interfaceIndex = 7;  // the same MAC and address behind another interface
    // This sets row 0's interface to row 1's, 0, so the two rows match in every field that is
    // compared.
    rows[0].interfaceIndex = rows[1].interfaceIndex;
    MarkDuplicateMacs(rows);
    EXPECT_FALSE(rows[0].duplicateMac);
    EXPECT_FALSE(rows[1].duplicateMac);
    EXPECT_TRUE(rows[2].duplicateMac);
    EXPECT_TRUE(rows[3].duplicateMac);
    EXPECT_TRUE(rows[4].duplicateMac);
    EXPECT_TRUE(rows[5].duplicateMac);
}

// Row 1's MAC, ending 01, sorts first. Rows 0 and 2 share a MAC and are ordered by interface name,
// "lab1" before "lab2". That gives arrivals 1, 2, 0.
TEST(RowFieldsTest, SortedByMacThenInterface) {
    std::vector<DeviceRow> rows(3, Sample());
    rows[0].interfaceName = "lab2";
    rows[1].record[field::MacAddress + 5] = 0x01;
    rows[2].interfaceName = "lab1";
    // Each row's arrival records its place before sorting.
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i].arrival = i;
    SortByMac(rows);
    EXPECT_EQ(rows[0].arrival, 1u);
    EXPECT_EQ(rows[1].arrival, 2u);
    EXPECT_EQ(rows[2].arrival, 0u);
}

// Each column is as wide as its widest cell in characters, not bytes, plus two spaces, so the
// two-byte "б" counts as one. The last column is not padded, and a trailing empty cell leaves no
// trailing spaces, as in "x     y".
TEST(FormatTableTest, PadsToTheWidestCellCountingCharacters) {
    EXPECT_EQ(
        FormatTable({"A", "NAME", "X"}, {{"long", "б", "1"}, {"", "bb", "22"}, {"x", "y", ""}}),
        "A     NAME  X\n"
        "long  б     1\n"
        "      bb    22\n"
        "x     y\n");
}

// Two devices that report one after-reboot address are flagged, as two that share a MAC address
// are; one device that answers twice is neither.
TEST(FormatTableTest, SearchTableNotesAnAddressThatTwoDevicesReport) {
    std::vector<DeviceRow> rows(5, Sample());
    rows[1].interfaceIndex = 9;                    // device ..5E again, through another interface
    rows[2].record[field::MacAddress + 5] = 0x01;  // another device with ..5E's address
    rows[3].record[field::MacAddress + 5] = 0x02;
    rows[3].record[field::SavedIp + 3] = 6;  // an address of its own
    rows[4].record[field::MacAddress + 5] = 0x03;
    rows[4].record[field::SavedIp + 3] = 6;
    rows[4].duplicateMac = true;
    std::vector<std::string> notes;
    // With false there is no header line, so there are five lines for five rows. The notes are
    // what follows the "on" of the write-protection column.
    std::istringstream lines(FormatSearchTable(rows, false));
    for (std::string line; std::getline(lines, line);)
        notes.push_back(line.substr(line.find("  on") + 4));
    EXPECT_EQ(notes, (std::vector<std::string>{"  address-conflict", "  address-conflict",
                                               "  address-conflict", "  address-conflict",
                                               "  duplicate-mac address-conflict"}));
    // Two rows of one MAC that report the same address are one device, so no conflict is noted.
    EXPECT_EQ(FormatSearchTable({rows[0], rows[1]}).find("address-conflict"), std::string::npos);
    std::vector<DeviceRow> unset(2, Sample());
    unset[1].record[field::MacAddress + 5] = 0x01;
    // Two devices whose saved address is all zeros do not count as sharing an address.
    for (DeviceRow& row : unset) std::fill_n(row.record.begin() + field::SavedIp, 4, 0);
    EXPECT_EQ(FormatSearchTable(unset).find("address-conflict"), std::string::npos);
}

TEST(FormatTableTest, SearchTableShowsTheRowAsPeopleReadIt) {
    // The row reads: MAC, firmware, interface, current address with prefix length, current
    // gateway, after-reboot address with prefix length, after-reboot gateway, then "on" for write
    // protection.
    const std::string table = FormatSearchTable({Sample()});
    const auto lineEnd = table.find('\n');
    ASSERT_NE(lineEnd, std::string::npos);
    const std::string row = table.substr(lineEnd + 1);
    EXPECT_EQ(row,
              "00-1A-2B-3C-4D-5E  3.7       lab,1      192.168.0.7/0  0.0.0.0  10.0.0.5/0  "
              "0.0.0.0       on\n")
        << table;
    // The header line, and so the table's width, stays within 100 characters.
    EXPECT_LE(table.find('\n'), 100u);
}

// Each value type as people type it, with its refused neighbours.
TEST(InputFormsTest, MasksInEveryFormAndTheirRefusedNeighbours) {
    // ParseMask takes dotted form, "/n" or a bare n for 0 to 32. It refuses anything above 32,
    // non-digits, a leading zero, a sign, a fraction and surrounding spaces. A mask with holes
    // still parses here.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"255.255.255.0", "255.255.255.0"},
        {"/24", "255.255.255.0"},
        {"24", "255.255.255.0"},
        {"/0", "0.0.0.0"},
        {"32", "255.255.255.255"},
        {"/25", "255.255.255.128"},
        {"255.0.255.0", "255.0.255.0"},  // holes are refused later, with the rule's own words
        {"/33", std::nullopt},
        {"33", std::nullopt},
        {"2x", std::nullopt},
        {"/", std::nullopt},
        {"", std::nullopt},
        {"024", std::nullopt},
        {"-24", std::nullopt},
        {"/24.0", std::nullopt},
        {"24 ", std::nullopt}};
    for (const auto& [text, mask] : cases) {
        const auto parsed = ParseMask(text);
        // Both the result and the expected value are optionals, so a refusal and a value are
        // compared in one check.
        EXPECT_EQ(parsed ? std::optional(FormatAddress(*parsed)) : std::nullopt, mask) << text;
    }
}

// A bare number is multiplied by the option's unit, so "5" with 1000 gives 5000. The lower-case
// suffixes ms, s, m and h set the unit instead. "25h" and an eleven-digit number are refused while
// "1h" is accepted, so there is an upper limit.
TEST(InputFormsTest, DurationsWithUnitsAndBareNumbersInTheOptionsOwnUnit) {
    struct Case {
        std::string text;
        std::int64_t bareUnitMs;
        std::optional<std::int64_t> ms;
    };
    // Each case gives the text, the unit in milliseconds for a bare number, and the expected
    // result or none.
    for (const Case& c : std::vector<Case>{{"1500", 1, 1500},
                                           {"5", 1000, 5000},
                                           {"1500ms", 1000, 1500},
                                           {"2s", 1, 2000},
                                           {"3m", 1, 180000},
                                           {"1h", 1, 3600000},
                                           {"0", 1000, 0},
                                           {"2x", 1, std::nullopt},
                                           {"1.5s", 1, std::nullopt},
                                           {"-1", 1, std::nullopt},
                                           {"s", 1, std::nullopt},
                                           {"", 1, std::nullopt},
                                           {"2 s", 1, std::nullopt},
                                           {"2S", 1, std::nullopt},
                                           {"25h", 1, std::nullopt},
                                           {"99999999999", 1, std::nullopt}})
        EXPECT_EQ(ParseDurationMs(c.text, c.bareUnitMs), c.ms) << c.text;
}

// One FitLine case: the text, the width in characters (0 for none) and the exact expected output.
struct FitLineCase {
    std::string text;
    std::size_t width;
    std::string shown;
};

class FitLineTest : public ::testing::TestWithParam<FitLineCase> {};

// A line is cut after its last whole word that fits, and the cut is marked; a word (an address)
// is never split.
TEST_P(FitLineTest, CutsAtAWordsEnd) {
    const std::string shown = FitLine(GetParam().text, GetParam().width, "~");
    EXPECT_EQ(shown, GetParam().shown);
    // Width 0 means no limit, so the size check does not apply.
    if (GetParam().width > 0) {
        EXPECT_LE(shown.size(), GetParam().width);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Words, FitLineTest,
    ::testing::Values(
        FitLineCase{"ip 198.18.0.11 gateway 198.18.0.1", 0, "ip 198.18.0.11 gateway 198.18.0.1"},
        FitLineCase{"ip 198.18.0.11 gateway 198.18.0.1", 33, "ip 198.18.0.11 gateway 198.18.0.1"},
        FitLineCase{"ip 198.18.0.11 gateway 198.18.0.1", 32, "ip 198.18.0.11 gateway ~"},
        FitLineCase{"ip 198.18.0.11 gateway 198.18.0.1", 20, "ip 198.18.0.11 ~"},
        FitLineCase{"ip 198.18.0.11, gateway 198.18.0.1", 20, "ip 198.18.0.11 ~"},
        FitLineCase{"ip 198.18.0.11 gateway 198.18.0.1", 12, "ip ~"},
        FitLineCase{"198.18.0.11", 8, "~"}, FitLineCase{"198.18.0.11", 0, "198.18.0.11"}));

// The search table on terminals of every width: no line is wider than the terminal, every cell
// shown is whole (but the notes, which are cut and marked), the columns go by their priority,
// and the modes come where they fit.
TEST(FitTableTest, SearchTableFitsEveryWidth) {
    // Rows 0 and 1 report one saved address and so conflict, and row 2 has an address of its own.
    // Row 1's long interface name makes the interface column expensive.
    std::vector<DeviceRow> rows(3, Sample());
    rows[1].record[field::MacAddress + 5] = 0x01;  // the same after-reboot address: a conflict
    rows[2].record[field::MacAddress + 5] = 0x02;
    rows[2].record[field::SavedIp + 3] = 9;
    rows[1].interfaceName = "a-rather-long-interface-name";
    TableFit wide;
    wide.width = 10000;
    // A very wide fit gives every column uncut; its text is the stock of words that any narrower
    // line may use.
    const std::string whole = FormatSearchTable(rows, true, wide);
    // An address, an address with its prefix length, or a firmware version.
    const std::regex address("[0-9]+\\.[0-9]+(\\.[0-9]+\\.[0-9]+(/[0-9]+)?)?");
    struct Case {
        std::size_t width;
        std::vector<std::string> shown;
        std::vector<std::string> gone;
    };
    for (const Case& c : std::vector<Case>{
             {200, {"FIRMWARE", "INTERFACE", "NEXT MODES", "MODES", "WP", "NOTES"}, {}},
             {120, {"MAC", "IP", "NEXT IP", "NOTES"}, {"FIRMWARE"}},
             {80, {"MAC", "IP", "NEXT IP", "NOTES"}, {"FIRMWARE", "WP", "INTERFACE", "MODES"}},
             {60, {"MAC", "NEXT IP"}, {"FIRMWARE", "INTERFACE", "GATEWAY", "MODES"}},
             {40, {"MAC"}, {"FIRMWARE", "INTERFACE", "GATEWAY", "MODES"}}}) {
        SCOPED_TRACE(c.width);
        TableFit fit;
        fit.width = c.width;
        // The mark U+2026 is three bytes but one character, so widths below are measured with
        // DisplayWidth and not size().
        fit.mark = "\u2026";
        const std::string table = FormatSearchTable(rows, true, fit);
        std::vector<std::string> lines;
        std::istringstream text(table);
        for (std::string line; std::getline(text, line);) lines.push_back(line);
        // A header and three rows: fitting drops columns or cuts notes but never wraps a row onto
        // more lines.
        ASSERT_EQ(lines.size(), 4u);
        for (const std::string& name : c.shown)
            EXPECT_NE(lines[0].find(name), std::string::npos) << name << " in " << lines[0];
        for (const std::string& name : c.gone) EXPECT_EQ(lines[0].find(name), std::string::npos);
        // A conflict is noted, whole or cut and marked, wherever the notes are shown.
        if (lines[0].find("NOTES") != std::string::npos) {
            EXPECT_TRUE(lines[1].find("address-conflict") != std::string::npos ||
                        lines[1].find("\u2026") != std::string::npos)
                << lines[1];
        }
        for (const std::string& line : lines) {
            EXPECT_LE(DisplayWidth(line), c.width) << line;
            // Every word of the line is a word of the whole table, or the mark that ends a cut.
            std::istringstream words(line);
            for (std::string word; words >> word;)
                EXPECT_TRUE(word == "\u2026" || whole.find(word) != std::string::npos) << word;
            // No address is split.
            std::istringstream again(line);
            for (std::string word; again >> word;)
                if (word.find('.') != std::string::npos && std::isdigit(word[0])) {
                    EXPECT_TRUE(std::regex_match(word, address)) << word;
                }
        }
    }
    // With no width (a pipe) the table has the columns it always had.
    EXPECT_EQ(FormatSearchTable(rows, true, TableFit{}), FormatSearchTable(rows, true));
    EXPECT_EQ(FormatSearchTable(rows, true).find("MODES"), std::string::npos);
}

}  // namespace
}  // namespace kelvaro::cli
