#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <string>

#include "Output.h"

namespace kelvaro::cli {
namespace {

struct CsvCase {
    std::string text;
    std::string field;
};

class CsvFieldTest : public ::testing::TestWithParam<CsvCase> {};

TEST_P(CsvFieldTest, QuotesOnlyWhatNeedsIt) {
    EXPECT_EQ(CsvField(GetParam().text), GetParam().field);
}

INSTANTIATE_TEST_SUITE_P(Rfc4180, CsvFieldTest,
                         ::testing::Values(CsvCase{"eth0", "eth0"}, CsvCase{"", ""},
                                           CsvCase{"v 3. 7", "v 3. 7"}, CsvCase{"a,b", "\"a,b\""},
                                           CsvCase{"say \"hi\"", "\"say \"\"hi\"\"\""},
                                           CsvCase{"two\nlines", "\"two\nlines\""},
                                           CsvCase{"cr\r", "\"cr\r\""}));

DeviceRow Sample() {
    DeviceRow row;
    ConfigDatagram& r = row.record;
    std::copy(FoundedHeader.begin(), FoundedHeader.end(), r.begin());
    r[field::FirmwareMajor] = 3;
    r[field::FirmwareMinor] = 7;
    const std::uint8_t mac[] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    std::copy(std::begin(mac), std::end(mac), r.begin() + field::MacAddress);
    r[field::Capabilities] = capability::Dhcp | capability::IpSources | capability::WriteProtection;
    r[field::SavedFlags] = flag::Dhcp | flag::WriteProtected;
    r[field::CurrentFlags] = 0;
    r[field::SavedIpSource] = 0xE2;  // code 2, high bits not part of it
    r[field::CurrentIpSource] = 0x05;
    const Ipv4Address savedIp{10, 0, 0, 5}, currentIp{192, 168, 0, 7};
    std::copy(savedIp.begin(), savedIp.end(), r.begin() + field::SavedIp);
    std::copy(currentIp.begin(), currentIp.end(), r.begin() + field::CurrentIp);
    row.interfaceName = "lab,1";
    row.sender = {{198, 18, 0, 11}, 5002};
    return row;
}

TEST(RowFieldsTest, JsonParsesBackWithTypedValues) {
    DeviceRow other = Sample();
    other.record[field::Capabilities] = 0x40;  // nothing the program knows, one bit it does not
    other.interfaceName.clear();
    const std::string json = FormatJson({RowFields(Sample()), RowFields(other)});
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(json), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << json;
    ASSERT_TRUE(document.isArray());
    ASSERT_EQ(document.array().size(), 2);

    const QJsonObject first = document.array().at(0).toObject();
    EXPECT_EQ(first.value("mac").toString(), "00-1A-2B-3C-4D-5E");
    EXPECT_EQ(first.value("firmware").toString(), "v 3. 7");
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
    EXPECT_TRUE(first.value("auto_ip_current").isNull());
    EXPECT_FALSE(first.value("unknown_parameters").toBool());

    const QJsonObject second = document.array().at(1).toObject();
    EXPECT_EQ(second.keys(), first.keys());
    EXPECT_TRUE(second.value("interface").isNull());
    EXPECT_TRUE(second.value("current_ip_source").isNull());
    EXPECT_TRUE(second.value("dhcp_after_reboot").isNull());
    EXPECT_TRUE(second.value("unknown_parameters").toBool());
}

TEST(RowFieldsTest, CsvHasTheJsonKeysAsHeaderAndQuotesTheCells) {
    const std::string csv = FormatCsv(RowFieldKeys(), {RowFields(Sample())});
    const auto headerEnd = csv.find("\r\n");
    ASSERT_NE(headerEnd, std::string::npos);
    std::string header;
    for (const std::string& key : RowFieldKeys()) header += (header.empty() ? "" : ",") + key;
    EXPECT_EQ(csv.substr(0, headerEnd), header);
    EXPECT_EQ(csv.substr(headerEnd + 2)
                  .rfind("00-1A-2B-3C-4D-5E,v 3. 7,3,7,\"lab,1\",198.18.0.11,5002,", 0),
              0u)
        << csv;
    EXPECT_EQ(csv.substr(csv.size() - 2), "\r\n");
    EXPECT_NE(csv.find(",true,true,false,true,,,,,false,false,false\r\n"), std::string::npos)
        << csv;
}

TEST(RowFieldsTest, DuplicateMacFlagsOnlyDifferentSenders) {
    std::vector<DeviceRow> rows(4, Sample());
    rows[1].interfaceName = "lab2";  // the same device through another interface
    rows[2].record[field::MacAddress + 5] = 0x01;
    rows[3].record[field::MacAddress + 5] = 0x01;
    rows[3].sender.address = {198, 18, 0, 12};  // a second device with that MAC address
    MarkDuplicateMacs(rows);
    EXPECT_FALSE(rows[0].duplicateMac);
    EXPECT_FALSE(rows[1].duplicateMac);
    EXPECT_TRUE(rows[2].duplicateMac);
    EXPECT_TRUE(rows[3].duplicateMac);
}

TEST(FormatTableTest, PadsToTheWidestCellCountingCharacters) {
    EXPECT_EQ(FormatTable({"A", "NAME", "X"}, {{"long", "б", "1"}, {"", "bb", "22"}, {"x", "y", ""}}),
              "A     NAME  X\n"
              "long  б     1\n"
              "      bb    22\n"
              "x     y\n");
}

TEST(FormatTableTest, SearchTableShowsTheRowAsPeopleReadIt) {
    const std::string table = FormatSearchTable({Sample()});
    const auto lineEnd = table.find('\n');
    ASSERT_NE(lineEnd, std::string::npos);
    const std::string row = table.substr(lineEnd + 1);
    EXPECT_EQ(row.rfind("00-1A-2B-3C-4D-5E  v 3. 7    lab,1      198.18.0.11", 0), 0u) << table;
    EXPECT_NE(row.find("DHCP > EEPROM"), std::string::npos) << table;
    EXPECT_NE(row.find("DHCP:off>on"), std::string::npos) << table;
}

TEST(ParseMacAddressTest, TakesColonsOrHyphensInEitherCase) {
    const MacAddress expected{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    EXPECT_EQ(ParseMacAddress("00:1a:2b:3c:4d:5e"), expected);
    EXPECT_EQ(ParseMacAddress("00-1A-2B-3C-4D-5E"), expected);
    for (const char* bad : {"00:1A-2B:3C:4D:5E", "00:1A:2B:3C:4D", "00:1A:2B:3C:4D:5G",
                            "001A2B3C4D5E", "00:1A:2B:3C:4D:5E:", ""})
        EXPECT_FALSE(ParseMacAddress(bad).has_value()) << bad;
}

}  // namespace
}  // namespace kelvaro::cli
