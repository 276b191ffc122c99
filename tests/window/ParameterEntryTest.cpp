// Reading the Work page back into a record, and the Config request that Button6 broadcasts.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <algorithm>
#include <string>

#include "WindowHarness.h"

namespace kelvaro::testing {
namespace {

using Address = std::array<std::uint8_t, 4>;
// Filler byte for every position the read must leave alone. The record and the expected record
// both start filled with it, so any byte still holding it afterwards shows that ReadParameterEdits
// did not write there.
constexpr std::uint8_t Untouched = 0xEE;
// Expected value for an address field the read never reaches, such as the mask and gateway after a
// bad address has already stopped it.
constexpr Address Unwritten{Untouched, Untouched, Untouched, Untouched};

// One case of ReadParameterEdits: the three check boxes and three typed texts going in, the flags
// byte before the read, and every byte the read should have written. A result of 0 means all three
// addresses were read. A result of 1 means the read stopped at a bad field, and the saved arrays
// show how far it got.
struct EntryRow {
    const char* name;
    // One '0' or '1' per box. The rows map the boxes to flag bits 0, 1 and 2, so "101" adds 0x05.
    const char* checked;  // DHCPEdit IPGLEdit AIPEdit
    std::uint8_t flagsBefore;
    const char* ip;
    const char* mask;
    const char* gateway;
    int result;
    std::uint8_t flagsAfter;
    // Each address is compared byte by byte, with Untouched marking the positions the read stopped
    // before.
    Address savedIp, savedMask, savedGateway;
};

// Names each instantiated case after its row, both in the generated test name and in failure
// output.
void PrintTo(const EntryRow& row, std::ostream* out) { *out << row.name; }

// Parameterised over EntryRow with the window harness; each case builds its own window.
class ReadParameterEditsTest : public ::testing::TestWithParam<EntryRow>,
                               protected WindowFixture {};

// Fills the Work page from one row and runs ReadParameterEdits into a record prefilled with
// Untouched. It then checks the result code and every byte against what the row says was written.
TEST_P(ReadParameterEditsTest, WritesUpToTheFirstBadField) {
    const EntryRow& row = GetParam();
    TMainWindow& window = Build();
    // Sets every box explicitly, unchecked ones included, so the bits the read adds come from this
    // row alone and not from the state Build left.
    const char* boxes[] = {"DHCPEdit", "IPGLEdit", "AIPEdit"};
    for (int box = 0; box < 3; ++box)
        Get<QCheckBox>(boxes[box])->setChecked(row.checked[box] == '1');
    Get<QLineEdit>("E_MyIP")->setText(QString::fromUtf8(row.ip));
    Get<QLineEdit>("E_MyIP_Mask")->setText(QString::fromUtf8(row.mask));
    Get<QLineEdit>("E_Gate")->setText(QString::fromUtf8(row.gateway));
    ConfigDatagram record;
    // The fill comes before the call so every byte the read leaves alone keeps the filler, and the
    // comparison below can tell written from unwritten.
    record.fill(Untouched);
    // Only the flags byte starts from the row, so what the read does to it shows up in flagsAfter.
    record[field::SavedFlags] = row.flagsBefore;

    // Expects 0 when all three fields parse and 1 at the first field that does not, with the bytes
    // read so far already stored. "ShortMask" keeps three mask bytes. "EmptyGateway" stores a lone
    // 0. "CyrillicLetterInGateway" stores 10.0.0.0. In "UncheckedBoxesKeepBits", "0 0 0 0" is
    // accepted as four zero bytes.
    EXPECT_EQ(window.ReadParameterEdits(record), row.result);

    // The expected record is rebuilt from the row the same way, so the comparison covers every
    // byte of the datagram and not just the three address fields and the flags.
    ConfigDatagram expected;
    expected.fill(Untouched);
    expected[field::SavedFlags] = row.flagsAfter;
    std::copy(row.savedIp.begin(), row.savedIp.end(), expected.begin() + field::SavedIp);
    std::copy(row.savedMask.begin(), row.savedMask.end(), expected.begin() + field::SavedMask);
    std::copy(row.savedGateway.begin(), row.savedGateway.end(),
              expected.begin() + field::SavedGateway);
    // Comparing whole byte sequences catches a write outside the three fields as well as a missing
    // one.
    EXPECT_EQ(Bytes(record), Bytes(expected));
}

// "ChecksOnlySetBits" starts from 0x22 and checks boxes 0 and 2, giving 0x22 | 0x05 = 0x27; bit 1
// stays set with its box unchecked. "UncheckedBoxesKeepBits" keeps 0x07 with no box checked, so
// boxes only ever add bits. "BadAddressStopsBeforeTheMask" sets bit 0 even though the address
// fails, so the flags are written first. "NumberAbove255IsRefused" keeps 30 from "300", the value
// before the digit that would pass 255.
INSTANTIATE_TEST_SUITE_P(Entry, ReadParameterEditsTest,
                         ::testing::Values(EntryRow{"AllValid",
                                                    "000",
                                                    0x00,
                                                    "192.168.0.10",
                                                    "255.255.255.0",
                                                    "192.168.0.1",
                                                    0,
                                                    0x00,
                                                    {0xC0, 0xA8, 0x00, 0x0A},
                                                    {0xFF, 0xFF, 0xFF, 0x00},
                                                    {0xC0, 0xA8, 0x00, 0x01}},
                                           EntryRow{"ChecksOnlySetBits",
                                                    "101",
                                                    0x22,
                                                    "1.2.3.4",
                                                    "5.6.7.8",
                                                    "9.10.11.12",
                                                    0,
                                                    0x27,
                                                    {1, 2, 3, 4},
                                                    {5, 6, 7, 8},
                                                    {9, 10, 11, 12}},
                                           EntryRow{"UncheckedBoxesKeepBits",
                                                    "000",
                                                    0x07,
                                                    "0.0.0.0",
                                                    "255.255.255.255",
                                                    "0 0 0 0",
                                                    0,
                                                    0x07,
                                                    {0, 0, 0, 0},
                                                    {255, 255, 255, 255},
                                                    {0, 0, 0, 0}},
                                           EntryRow{"BadAddressStopsBeforeTheMask",
                                                    "100",
                                                    0x00,
                                                    "10.0.x.1",
                                                    "255.0.0.0",
                                                    "10.0.0.1",
                                                    1,
                                                    0x01,
                                                    {0x0A, 0x00, 0x00, Untouched},
                                                    Unwritten,
                                                    Unwritten},
                                           EntryRow{"NumberAbove255IsRefused",
                                                    "000",
                                                    0x00,
                                                    "300.0.0.1",
                                                    "255.0.0.0",
                                                    "10.0.0.1",
                                                    1,
                                                    0x00,
                                                    {30, Untouched, Untouched, Untouched},
                                                    Unwritten,
                                                    Unwritten},
                                           EntryRow{"ShortMask",
                                                    "000",
                                                    0x00,
                                                    "10.0.0.5",
                                                    "255.255.255",
                                                    "10.0.0.1",
                                                    1,
                                                    0x00,
                                                    {10, 0, 0, 5},
                                                    {255, 255, 255, Untouched},
                                                    Unwritten},
                                           EntryRow{"EmptyGateway",
                                                    "000",
                                                    0x00,
                                                    "10.0.0.5",
                                                    "255.255.255.0",
                                                    "",
                                                    1,
                                                    0x00,
                                                    {10, 0, 0, 5},
                                                    {255, 255, 255, 0},
                                                    {0, Untouched, Untouched, Untouched}},
                                           EntryRow{"CyrillicLetterInGateway",
                                                    "000",
                                                    0x00,
                                                    "10.0.0.5",
                                                    "255.255.255.0",
                                                    "10.0.0.б",
                                                    1,
                                                    0x00,
                                                    {10, 0, 0, 5},
                                                    {255, 255, 255, 0},
                                                    {10, 0, 0, 0}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A Founded reply with a different value in every byte after the header, the bytes that the
// program never interprets included.
ConfigDatagram DistinctReply() {
    // Starts from a valid Founded reply so the header is right, then overwrites every byte after
    // it.
    ConfigDatagram reply = FoundedReply({});
    // Since 37 is odd, at * 37 + 11 taken modulo 256 never repeats among positions below 256. A
    // byte moved or copied from the wrong position therefore shows. For example, position 10 gives
    // 381, stored as 125.
    for (std::size_t at = FoundedHeaderSize; at < DatagramSize; ++at)
        reply[at] = static_cast<std::uint8_t>(at * 37 + 11);
    return reply;
}

// Each test starts from a window whose search found only DistinctReply, so slot 0 of the device
// table and the selected row both hold it.
class SaveTest : public ::testing::Test, protected WindowFixture {
protected:
    // Kept as a member so tests can compare what is sent against the exact stored reply.
    const ConfigDatagram reply = DistinctReply();

    void SetUp() override {
        // Queued before Build, since the window's search runs while it is constructed.
        QueueReplies({reply});
        Build();
        // Clears the platform calls, sends and counters left by the start-up search, so each test
        // sees only what its clicks do.
        ForgetCalls();
    }
    // Latin-1 is enough here, since every address these tests type is plain ASCII.
    void Type(const char* ip, const char* mask, const char* gateway) {
        Get<QLineEdit>("E_MyIP")->setText(QString::fromLatin1(ip));
        Get<QLineEdit>("E_MyIP_Mask")->setText(QString::fromLatin1(mask));
        Get<QLineEdit>("E_Gate")->setText(QString::fromLatin1(gateway));
    }
    // Clicks Button6 and returns the message boxes RunClosingBoxes saw during the click; an empty
    // result means the save raised no warning or error.
    std::vector<BoxSeen> ClickSave() {
        return RunClosingBoxes([this] { Get<QPushButton>("Button6")->click(); });
    }
};

TEST_F(SaveTest, SendsTheStoredReplyUnderTheConfigHeaderWithTheTypedAddresses) {
    Type("198.18.0.20", "255.254.0.0", "198.18.0.1");
    EXPECT_TRUE(ClickSave().empty());

    // The request should be the stored reply byte for byte, except for the Config header over its
    // first bytes and the twelve typed address bytes.
    ConfigDatagram expected = reply;
    std::copy(ConfigHeader.begin(), ConfigHeader.end(), expected.begin());
    // IP, mask and gateway are laid out as one run of 12 bytes from SavedIp, so the mask and
    // gateway fields must directly follow the IP field.
    const std::uint8_t addresses[] = {198, 18, 0, 20, 255, 254, 0, 0, 198, 18, 0, 1};
    std::copy(std::begin(addresses), std::end(addresses), expected.begin() + field::SavedIp);
    ASSERT_EQ(fake.sent.size(), 1u);
    EXPECT_EQ(fake.sent[0].bytes, Bytes(expected));
    // How the request goes out (socket options, the library released) is the write's own
    // concern and tested with it; here only that the window handed it this request.
    EXPECT_EQ(fake.sent[0].to, (Ipv4Endpoint{{255, 255, 255, 255}, 5002}));
    // The save leaves the stored reply as it was, since the next click starts again from it.
    EXPECT_EQ(window->DeviceTable[0], reply);
}

// The device reports SavedFlags 0xF5 here: bits 0 and 2 go back as they came, and the
// write protection in force (bit 5) does not stop the request.
TEST_F(SaveTest, WriteProtectedDeviceIsSentTheRequestWithItsFlags) {
    // Guards the precondition: the byte DistinctReply puts at SavedFlags must be 0xF5 for the
    // expectation below to mean anything.
    ASSERT_EQ(reply[field::SavedFlags], 0xF5);
    Type("10.0.0.1", "255.0.0.0", "10.0.0.254");
    EXPECT_TRUE(ClickSave().empty());
    ASSERT_EQ(fake.sent.size(), 1u);
    // The flags go out unchanged: the boxes shown from 0xF5 only add back bits that are already
    // set, and no other bit is cleared.
    EXPECT_EQ(fake.sent[0].bytes[field::SavedFlags], 0xF5);
}

// Each click builds its request afresh from the stored reply: nothing of the first request,
// here a flag bit set from a box the device had not reported, reaches the second.
TEST_F(SaveTest, EveryClickStartsFromTheStoredReply) {
    // Bit 1 must start clear, so the gleaning box begins unchecked and checking it really adds
    // something.
    ASSERT_EQ(reply[field::SavedFlags] & flag::IpGleaning, 0);
    auto* gleaning = Get<QCheckBox>("IPGLEdit");
    // Checking the box adds bit 1, so the first request carries 0xF5 | 0x02 = 0xF7.
    gleaning->setChecked(true);
    Type("10.0.0.1", "255.0.0.0", "10.0.0.254");
    EXPECT_TRUE(ClickSave().empty());
    gleaning->setChecked(false);
    Type("10.0.0.2", "255.0.0.0", "10.0.0.254");
    EXPECT_TRUE(ClickSave().empty());

    ASSERT_EQ(fake.sent.size(), 2u);
    EXPECT_EQ(fake.sent[0].bytes[field::SavedFlags], 0xF7);
    // Since the read only ever adds bits, a second request built on the first would still carry
    // 0xF7. The value 0xF5 shows it was rebuilt from the stored reply.
    EXPECT_EQ(fake.sent[1].bytes[field::SavedFlags], 0xF5);
    EXPECT_EQ(fake.sent[0].bytes[field::SavedIp + 3], 1);
    EXPECT_EQ(fake.sent[1].bytes[field::SavedIp + 3], 2);
    // One library start-up and one release per click.
    EXPECT_EQ(fake.startups, 2);
    EXPECT_EQ(fake.cleanups, 2);
}

// Two devices with one MAC address, one behind each interface: a write of one row goes out
// through the interface that row's reply arrived on, so that the other device keeps its values.
TEST(SaveInterfaceTest, AWriteLeavesThroughTheInterfaceOfTheSelectedRow) {
    WindowFixture f;
    // Two interfaces with indexes 3 and 4; the last argument of each queued datagram below is the
    // index it arrived on.
    f.fake.interfaces.push_back({FakePlatform::Ethernet("lab0", 3, {198, 18, 0, 1})});
    f.fake.interfaces.push_back({FakePlatform::Ethernet("lab1", 4, {198, 18, 1, 1})});
    const ConfigDatagram reply = FoundedReply({0, 0x1A, 0x2B, 0x3C, 0x4D, 1});
    // The same reply from the same sender arrives once on each interface, giving two rows with one
    // MAC address.
    f.fake.QueueDatagram(Bytes(reply), 0, {{198, 18, 0, 11}, 5002}, 3);
    f.fake.QueueDatagram(Bytes(reply), 0, {{198, 18, 0, 11}, 5002}, 4);
    f.Build();
    ASSERT_EQ(f.Get<QTreeWidget>("List")->topLevelItemCount(), 2);
    // Row 1 goes first so the selection really moves away from row 0, which the search left
    // selected.
    for (int row : {1, 0}) {
        f.Get<QTreeWidget>("List")->setCurrentItem(f.Get<QTreeWidget>("List")->topLevelItem(row));
        // Cleared before each click, so sent[0] is that click's own request.
        f.ForgetCalls();
        EXPECT_TRUE(RunClosingBoxes([&] { f.Get<QPushButton>("Button6")->click(); }).empty());
        ASSERT_EQ(f.fake.sent.size(), 1u) << row;
        EXPECT_EQ(f.fake.sent[0].via, row == 0 ? "lab0" : "lab1");
    }
}

// When the system did not say where a reply came from, the write reaches every interface.
TEST(SaveInterfaceTest, AReplyOfUnknownArrivalIsWrittenThroughEveryInterface) {
    WindowFixture f;
    f.fake.interfaces.push_back({FakePlatform::Ethernet("lab0", 3, {198, 18, 0, 1})});
    f.fake.interfaces.push_back({FakePlatform::Ethernet("lab1", 4, {198, 18, 1, 1})});
    f.QueueReplies({FoundedReply({0, 0x1A, 0x2B, 0x3C, 0x4D, 1})});
    f.Build();
    f.ForgetCalls();
    EXPECT_TRUE(RunClosingBoxes([&] { f.Get<QPushButton>("Button6")->click(); }).empty());
    // One copy per interface, sent in the order the interfaces were added.
    ASSERT_EQ(f.fake.sent.size(), 2u);
    EXPECT_EQ(f.fake.sent[0].via, "lab0");
    EXPECT_EQ(f.fake.sent[1].via, "lab1");
}

// One case where the save refuses before touching the platform, with the warning text it must
// show.
struct WarningRow {
    const char* name;
    // True removes the list's selection before the save, which is the "Select device!" case.
    bool deselect;
    const char* mask;
    const char* message;
};

void PrintTo(const WarningRow& row, std::ostream* out) { *out << row.name; }

class SaveWarningTest : public ::testing::TestWithParam<WarningRow>, protected WindowFixture {};

TEST_P(SaveWarningTest, WarnsAndSendsNothing) {
    const WarningRow& row = GetParam();
    QueueReplies({DistinctReply()});
    TMainWindow& window = Build();
    ForgetCalls();
    if (row.deselect) Get<QTreeWidget>("List")->clearSelection();
    Get<QLineEdit>("E_MyIP")->setText(QStringLiteral("10.0.0.1"));
    Get<QLineEdit>("E_MyIP_Mask")->setText(QString::fromLatin1(row.mask));
    Get<QLineEdit>("E_Gate")->setText(QStringLiteral("10.0.0.254"));

    // Button6 is disabled without a selection; the handler still checks for itself.
    const std::vector<BoxSeen> boxes = RunClosingBoxes([&] { window.actSaveExecute(nullptr); });

    // Exactly one warning box, with only an OK button.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, QStringLiteral("Warning"));
    EXPECT_EQ(boxes[0].text, QString::fromLatin1(row.message));
    EXPECT_EQ(boxes[0].icon, QMessageBox::Warning);
    EXPECT_EQ(boxes[0].buttons, QMessageBox::Ok);
    // Nothing reaches the platform at all, so both checks happen before the socket library is
    // started.
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_TRUE(fake.sent.empty());
    // The refused mask stays in its field for the user to correct.
    EXPECT_EQ(Get<QLineEdit>("E_MyIP_Mask")->text(), QString::fromLatin1(row.mask));
}

INSTANTIATE_TEST_SUITE_P(
    Save, SaveWarningTest,
    ::testing::Values(WarningRow{"NothingSelected", true, "255.0.0.0", "Select device!"},
                      WarningRow{"InvalidMask", false, "255.0.x.0", "Retype parameters!"}),
    [](const auto& info) { return std::string(info.param.name); });

// One socket failure during the save and the error text it must produce.
struct SocketFailureRow {
    const char* name;
    bool startupFails;
    bool socketFails;
    const char* message;
};

void PrintTo(const SocketFailureRow& row, std::ostream* out) { *out << row.name; }

class SaveFailureTest : public ::testing::TestWithParam<SocketFailureRow>,
                        protected WindowFixture {};

TEST_P(SaveFailureTest, EndsInTheErrorBoxWithTheLibraryReleased) {
    const SocketFailureRow& row = GetParam();
    QueueReplies({DistinctReply()});
    Build();
    ForgetCalls();
    // Set after Build, so the start-up search succeeded and only the save's own socket work fails.
    fake.startupFails = row.startupFails;
    fake.socketFails = row.socketFails;
    Get<QLineEdit>("E_MyIP")->setText(QStringLiteral("10.0.0.1"));

    const std::vector<BoxSeen> boxes =
        RunClosingBoxes([this] { Get<QPushButton>("Button6")->click(); });

    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, QString::fromLatin1(row.message));
    EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);
    // Neither failure lets a request out.
    EXPECT_TRUE(fake.sent.empty());
    // The window goes on as it was.
    EXPECT_TRUE(Get<QPushButton>("Button6")->isEnabled());
    EXPECT_EQ(Get<QLineEdit>("E_MyIP")->text(), QStringLiteral("10.0.0.1"));
}

// "NoSocket" fails socket creation after a successful start-up, while "NoLibrary" fails the
// start-up itself; each has its own message.
INSTANTIATE_TEST_SUITE_P(
    Save, SaveFailureTest,
    ::testing::Values(SocketFailureRow{"NoSocket", false, true, "Can not create socket."},
                      SocketFailureRow{"NoLibrary", true, false, "WinSock init failed."}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvaro::testing
