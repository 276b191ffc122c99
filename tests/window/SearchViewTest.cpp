// The search as the window shows it, and one device's record on the Work page: what each field,
// label and check box shows, and how the page follows the list's selection.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTreeWidget>
#include <cstdlib>
#include <string>

#include "IpSourceNames.h"
#include "WindowHarness.h"

namespace kelvaro::testing {
namespace {

// Every control ShowDeviceRecord may show or hide; ShownLabels reports the visible ones in this
// order.
const char* const OptionalLabels[] = {"DHCPLabel", "IPGLLabel",  "AIPLabel",
                                      "NBNSLabel", "IPSrcLabel", "IPSrcView",
                                      "IPSrcEdit", "WPLabel",    "WarningLabel"};
// Saved (E_) and current (V_) address fields, in the order AddressTexts returns them.
const char* const AddressFields[] = {"E_MyIP", "E_MyIP_Mask", "E_Gate",
                                     "V_MyIP", "V_MyIP_Mask", "V_Gate"};
// Order of the six marks Checks returns: the three Edit boxes, then the three View boxes.
const char* const CheckBoxes[] = {"DHCPEdit", "IPGLEdit", "AIPEdit",
                                  "DHCPView", "IPGLView", "AIPView"};
// The WarningLabel caption expected when a device reports a capability bit outside the known ones.
const QString UnknownParameters = QStringLiteral("Устройство поддерживает неизвестные параметры!");

class WorkPageFixture : protected WindowFixture {
protected:
    QTreeWidget* List() const { return Get<QTreeWidget>("List"); }
    QItemSelectionModel* Selection() const { return List()->selectionModel(); }
    QModelIndex Row(int row) const { return List()->model()->index(row, 0); }
    int Page() const { return Get<QStackedWidget>("PageControl1")->currentIndex(); }
    bool Button6Enabled() const { return Get<QPushButton>("Button6")->isEnabled(); }
    QString Text(const char* field) const { return Get<QLineEdit>(field)->text(); }
    QString Caption(const char* label) const { return Get<QLabel>(label)->text(); }

    // Visibility as the page has it (the window itself is never shown in these tests).
    bool Shown(const char* name) const {
        // isVisibleTo the parent is true for any control not hidden on the page. isVisible would
        // be false for everything here, since the window is never shown.
        const QWidget* control = Get<QWidget>(name);
        return control->isVisibleTo(control->parentWidget());
    }
    QStringList ShownLabels() const {
        QStringList shown;
        for (const char* label : OptionalLabels)
            if (Shown(label)) shown << QString::fromLatin1(label);
        return shown;
    }
    QStringList AddressTexts() const {
        QStringList texts;
        for (const char* field : AddressFields) texts << Text(field);
        return texts;
    }
    // One '1' or '0' per box of CheckBoxes, for example "111101".
    std::string Checks() const {
        std::string marks;
        for (const char* box : CheckBoxes) marks += Get<QCheckBox>(box)->isChecked() ? '1' : '0';
        return marks;
    }
    QStringList Captions() const {
        QStringList captions;
        for (int row = 0; row < List()->topLevelItemCount(); ++row)
            captions << List()->topLevelItem(row)->text(0);
        return captions;
    }
    // ClearAndSelect with Rows replaces any selection with the whole row.
    void Select(int row) {
        Selection()->select(Row(row),
                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
};

// The search's result, as the window first shows it.
struct SearchRow {
    const char* name;
    std::vector<ConfigDatagram> replies;
    // Index of PageControl1 expected after the search: 0 when nothing answered and 2 when
    // something did.
    int page;
    QStringList captions;
};

void PrintTo(const SearchRow& row, std::ostream* out) { *out << row.name; }

class SearchResultTest : public ::testing::TestWithParam<SearchRow>, protected WorkPageFixture {};

// Queues the row's replies before Build, then checks the page, the list, Button6 and what the Work
// page first shows.
TEST_P(SearchResultTest, OpensThePageForWhatAnswered) {
    const SearchRow& row = GetParam();
    for (const ConfigDatagram& reply : row.replies) fake.QueueDatagram(Bytes(reply));
    Build();

    EXPECT_EQ(Page(), row.page);
    EXPECT_EQ(Captions(), row.captions);
    // Button6 is enabled exactly when a device was found and so selected.
    EXPECT_EQ(Button6Enabled(), !row.replies.empty());
    const QModelIndexList selected = Selection()->selectedRows();
    if (row.replies.empty()) {
        EXPECT_TRUE(selected.isEmpty());
        // With nothing found, all six address fields stay empty rather than showing 0.0.0.0.
        EXPECT_EQ(AddressTexts(), QStringList(6, QString()));
    } else {
        ASSERT_EQ(selected.size(), 1);
        EXPECT_EQ(selected.first().row(), 0);
        // Row 0 is selected without becoming the current index.
        EXPECT_NE(List()->currentIndex(), Row(0)) << "selected, not focused";
        // The page shows the first reply's saved IP, formatted by FormatDottedQuad.
        EXPECT_EQ(Text("E_MyIP"), QString::fromLatin1(FormatDottedQuad(row.replies.front().data() +
                                                                       field::SavedIp)));
    }
    // Every library start-up made by the search is matched by a release.
    EXPECT_EQ(fake.startups, fake.cleanups);
}

// A caption is the MAC in hyphenated hex, five spaces and "v", then major and minor, each
// right-aligned in two characters. Major 3 and minor 12 give "v 3.12", 1 and 0 give "v 1. 0", and
// 10 and 2 give "v10. 2". Rows keep arrival order, not MAC order.
INSTANTIATE_TEST_SUITE_P(
    Search, SearchResultTest,
    ::testing::Values(
        SearchRow{"NoDevice", {}, 0, {}},
        SearchRow{"ThreeDevicesInArrivalOrder",
                  {FoundedReply({0x00, 0x20, 0x4A, 0x9C, 0x00, 0x07}, {{field::FirmwareMajor, 3},
                                                                       {field::FirmwareMinor, 12},
                                                                       {field::SavedIp, 198},
                                                                       {field::SavedIp + 1, 18}}),
                   FoundedReply({0x00, 0x20, 0x4A, 0x01, 0xAB, 0xFF},
                                {{field::FirmwareMajor, 1}, {field::FirmwareMinor, 0}}),
                   FoundedReply({0x00, 0x20, 0x4A, 0x50, 0x00, 0x01},
                                {{field::FirmwareMajor, 10}, {field::FirmwareMinor, 2}})},
                  2,
                  {QStringLiteral("00-20-4A-9C-00-07     v 3.12"),
                   QStringLiteral("00-20-4A-01-AB-FF     v 1. 0"),
                   QStringLiteral("00-20-4A-50-00-01     v10. 2")}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SearchAgainTest, ListHoldsOnlyTheNewRepliesAndLaterSlotsKeepTheOldOnes) {
    WindowFixture fixture;
    const ConfigDatagram first = FoundedReply({1, 1, 1, 1, 1, 1}, {{field::SavedIp, 11}});
    const ConfigDatagram second = FoundedReply({2, 2, 2, 2, 2, 2}, {{field::SavedIp, 22}});
    const ConfigDatagram third = FoundedReply({3, 3, 3, 3, 3, 3}, {{field::SavedIp, 33}});
    const ConfigDatagram fresh = FoundedReply({4, 4, 4, 4, 4, 4}, {{field::SavedIp, 44}});
    // Three devices fill slots 0 to 2.
    fixture.QueueReplies({first, second, third});
    TMainWindow& window = fixture.Build();

    // A second search, which finds one device.
    fixture.QueueReplies({fresh});
    fixture.Get<QPushButton>("btnSearch")->click();

    auto* list = fixture.Get<QTreeWidget>("List");
    ASSERT_EQ(list->topLevelItemCount(), 1);
    // No firmware bytes are given, so the caption expects "v 0. 0".
    EXPECT_EQ(list->topLevelItem(0)->text(0), QStringLiteral("04-04-04-04-04-04     v 0. 0"));
    // The new reply overwrites slot 0; slots 1 and 2 keep the first search's replies although the
    // list no longer shows them.
    EXPECT_EQ(window.DeviceTable[0], fresh);
    EXPECT_EQ(window.DeviceTable[1], second);
    EXPECT_EQ(window.DeviceTable[2], third);
    // The new device's saved IP of 44 with zeros after it, shown because its row is selected.
    EXPECT_EQ(fixture.Get<QLineEdit>("E_MyIP")->text(), QStringLiteral("44.0.0.0"));
}

// The selected row is drawn highlighted only while the list has the focus.
TEST(SearchHighlightTest, SelectedRowIsHighlightedOnlyWithTheFocus) {
    WindowFixture fixture;
    fixture.QueueReplies({FoundedReply({0x00, 0x20, 0x4A, 0, 0, 1})});
    TMainWindow& window = fixture.Build();
    // Shown and made active, since the focus and the Active palette need a real active window.
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    auto* list = fixture.Get<QTreeWidget>("List");
    const QRect row = list->visualItemRect(list->topLevelItem(0));
    const QPoint inRow(row.right() - 4, row.center().y());  // right of the caption's text
    // Colours come from the Active group to match the active window.
    const QColor background = list->palette().color(QPalette::Active, QPalette::Base);
    const QColor highlight = list->palette().color(QPalette::Active, QPalette::Highlight);
    // The style may shade the highlight a little; near is enough.
    const auto near = [](const QColor& a, const QColor& b) {
        // The sum of absolute channel differences must stay below 24; for example, (10,10,10)
        // against (20,15,10) differs by 15 and counts as near.
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
                   std::abs(a.blue() - b.blue()) <
               24;
    };

    const QColor unfocused = list->viewport()->grab().toImage().pixelColor(inRow);
    // Before the focus moves to the list, the selected row shows the plain base colour exactly.
    EXPECT_EQ(unfocused, background);

    // Tab from whichever widget has the focus must land on the list, as the next assertion
    // requires.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_TRUE(list->hasFocus());
    const QColor focused = list->viewport()->grab().toImage().pixelColor(inRow);
    EXPECT_TRUE(near(focused, highlight)) << focused.name().toStdString();
    EXPECT_TRUE(list->topLevelItem(0)->isSelected());
}

// ShowDeviceRecord on a cleared page: the optional labels, the warning and the write protection.
struct LabelRow {
    const char* name;
    std::uint8_t capabilities;
    std::uint8_t capabilitiesExt;
    std::uint8_t savedFlags;
    QStringList shown;
    QString warning;
    QString protection;
};

void PrintTo(const LabelRow& row, std::ostream* out) { *out << row.name; }

class RecordLabelsTest : public ::testing::TestWithParam<LabelRow>, protected WorkPageFixture {};

// Shows one record with the row's capability, extension and flags bytes, then checks which
// optional controls are visible and the two captions.
TEST_P(RecordLabelsTest, ShowsTheLabelsTheDeviceReports) {
    const LabelRow& row = GetParam();
    TMainWindow& window = Build();
    window.ShowDeviceRecord(
        FoundedReply({1, 2, 3, 4, 5, 6}, {{field::Capabilities, row.capabilities},
                                          {field::CapabilitiesExt, row.capabilitiesExt},
                                          {field::SavedFlags, row.savedFlags}}));
    // Only the controls the capability bits ask for are visible.
    EXPECT_EQ(ShownLabels(), row.shown);
    EXPECT_EQ(Caption("WarningLabel"), row.warning);
    EXPECT_EQ(Caption("WPLabel"), row.protection);
    // Button6 is enabled once a record is shown, whatever it holds.
    EXPECT_TRUE(Button6Enabled());
}

// The WPLabel caption expected when SavedFlags bit 5 is set.
const QString Protected = QStringLiteral("Write protected!");
const QStringList AllButWarning = {"DHCPLabel",  "IPGLLabel", "AIPLabel",  "NBNSLabel",
                                   "IPSrcLabel", "IPSrcView", "IPSrcEdit", "WPLabel"};

// Capability bits from the rows: 0x01 is DHCP, 0x02 gleaning, 0x04 AutoIP, 0x08 NBNS, 0x10 the
// three IP source controls and 0x20 WPLabel. Bit 6, bit 7 or any extension bit shows the warning.
// The protection caption follows SavedFlags bit 5 alone, so "ProtectedNotProtectable" sets the
// caption while WPLabel stays hidden.
INSTANTIATE_TEST_SUITE_P(
    WorkPage, RecordLabelsTest,
    ::testing::Values(
        LabelRow{"Nothing", 0x00, 0x00, 0x00, {}, "", ""},
        LabelRow{"DhcpAndAutoIp", 0x05, 0x00, 0x00, {"DHCPLabel", "AIPLabel"}, "", ""},
        LabelRow{"GleaningAndSources",
                 0x12,
                 0x00,
                 0x00,
                 {"IPGLLabel", "IPSrcLabel", "IPSrcView", "IPSrcEdit"},
                 "",
                 ""},
        LabelRow{"NbnsAndProtection", 0x28, 0x00, 0x00, {"NBNSLabel", "WPLabel"}, "", ""},
        LabelRow{"AllKnown", 0x3F, 0x00, 0x00, AllButWarning, "", ""},
        LabelRow{"UnknownBit6", 0x40, 0x00, 0x00, {"WarningLabel"}, UnknownParameters, ""},
        LabelRow{"UnknownBit7", 0x80, 0x00, 0x00, {"WarningLabel"}, UnknownParameters, ""},
        LabelRow{"UnknownExtension", 0x00, 0x01, 0x00, {"WarningLabel"}, UnknownParameters, ""},
        LabelRow{"Everything", 0xFF, 0xFF, 0x00, AllButWarning + QStringList{"WarningLabel"},
                 UnknownParameters, ""},
        LabelRow{"ProtectableNotProtected", 0x20, 0x00, 0x00, {"WPLabel"}, "", ""},
        LabelRow{"ProtectedNotProtectable", 0x00, 0x00, 0x20, {}, "", Protected},
        LabelRow{"ProtectableAndProtected", 0x20, 0x00, 0x27, {"WPLabel"}, "", Protected}),
    [](const auto& info) { return std::string(info.param.name); });

struct FlagsRow {
    std::uint8_t savedFlags;
    std::uint8_t currentFlags;
    const char* checks;  // DHCPEdit IPGLEdit AIPEdit DHCPView IPGLView AIPView
};

class RecordFlagsTest : public ::testing::TestWithParam<FlagsRow>, protected WorkPageFixture {};

// Shows a record with the row's saved and current flags and reads the six boxes in CheckBoxes
// order.
TEST_P(RecordFlagsTest, MarksTheHiddenCheckBoxes) {
    const FlagsRow& row = GetParam();
    Build().ShowDeviceRecord(FoundedReply(
        {1, 2, 3, 4, 5, 6},
        {{field::SavedFlags, row.savedFlags}, {field::CurrentFlags, row.currentFlags}}));
    EXPECT_EQ(Checks(), row.checks);
}

// Bits 0, 1 and 2 of SavedFlags mark DHCPEdit, IPGLEdit and AIPEdit, and the same bits of
// CurrentFlags mark the View boxes. So 0x05 with 0x02 gives "101010", and 0xF8, which has none of
// those bits, marks nothing.
INSTANTIATE_TEST_SUITE_P(WorkPage, RecordFlagsTest,
                         ::testing::Values(FlagsRow{0x00, 0x00, "000000"},
                                           FlagsRow{0x07, 0x00, "111000"},
                                           FlagsRow{0x00, 0x07, "000111"},
                                           FlagsRow{0x05, 0x02, "101010"},
                                           FlagsRow{0xF8, 0xF8, "000000"}));

struct SourceRow {
    std::uint8_t saved;
    std::uint8_t current;
    const char* savedName;
    const char* currentName;
};

class RecordSourcesTest : public ::testing::TestWithParam<SourceRow>, protected WorkPageFixture {};

// Captions are set even while the labels stay hidden (no IP-source capability here).
TEST_P(RecordSourcesTest, NamesTheLowFiveBits) {
    const SourceRow& row = GetParam();
    Build().ShowDeviceRecord(
        FoundedReply({1, 2, 3, 4, 5, 6},
                     {{field::SavedIpSource, row.saved}, {field::CurrentIpSource, row.current}}));
    EXPECT_EQ(Caption("IPSrcEdit"), QString::fromLatin1(row.savedName));
    EXPECT_EQ(Caption("IPSrcView"), QString::fromLatin1(row.currentName));
    EXPECT_FALSE(Shown("IPSrcEdit"));
}

// Only the low five bits pick the name: 0x25 is code 5, "DHCP"; 0xE8 is code 8, "IP Gleaning";
// 0xE0 is code 0, "unknown"; and 0x14 is code 20, "?".
INSTANTIATE_TEST_SUITE_P(
    WorkPage, RecordSourcesTest,
    ::testing::Values(SourceRow{0x25, 0x00, "DHCP", "unknown"},
                      SourceRow{0xE0, 0x05, "unknown", "DHCP"}, SourceRow{0x06, 0x14, "?", "?"},
                      SourceRow{0x11, 0x10, "Manual", "Factory default"},
                      SourceRow{0x1F, 0xE8, "?", "IP Gleaning"},
                      SourceRow{0x01, 0x03, "Jumper default", "EEPROM corrected"}));

// Checks each of the 32 codes, every unused one included as "?".
TEST(IpSourceNamesTest, NamesEveryCode) {
    // clang-format off
    const char* const expected[IpSourceCodeCount] = {
        "unknown", "Jumper default", "EEPROM", "EEPROM corrected", "DHCP startup", "DHCP", "?", "AutoIP",
        "IP Gleaning", "?", "?", "?", "?", "?", "?", "?",
        "Factory default", "Manual", "?", "?", "?", "?", "?", "?",
        "?", "?", "?", "?", "?", "?", "?", "?"};
    // clang-format on
    for (int code = 0; code < IpSourceCodeCount; ++code)
        EXPECT_STREQ(IpSourceNames[code], expected[code]) << "code " << code;
}

struct AddressRow {
    const char* field;
    std::size_t offset;
    std::array<std::uint8_t, 4> bytes;
    const char* text;
};

void PrintTo(const AddressRow& row, std::ostream* out) { *out << row.field; }

class RecordAddressTest : public ::testing::TestWithParam<AddressRow>, protected WorkPageFixture {};

// Writes one address field at a time and checks that it lands in its own line edit and in no
// other.
TEST_P(RecordAddressTest, ShowsTheFieldAsADottedQuad) {
    const AddressRow& row = GetParam();
    ConfigDatagram record = FoundedReply({1, 2, 3, 4, 5, 6});
    // Writes four bytes at the row's offset; every other address field stays zero.
    std::copy(row.bytes.begin(), row.bytes.end(), record.begin() + row.offset);
    Build().ShowDeviceRecord(record);
    for (const char* field : AddressFields) {
        SCOPED_TRACE(field);
        // Only the field under test shows its bytes; the other five must still show 0.0.0.0.
        EXPECT_EQ(Text(field), std::string(field) == row.field ? QString::fromLatin1(row.text)
                                                               : QStringLiteral("0.0.0.0"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    WorkPage, RecordAddressTest,
    ::testing::Values(
        AddressRow{"E_MyIP", field::SavedIp, {0xC0, 0xA8, 0x00, 0x01}, "192.168.0.1"},
        AddressRow{"E_MyIP_Mask", field::SavedMask, {0xFF, 0xFF, 0xFF, 0x00}, "255.255.255.0"},
        AddressRow{"E_Gate", field::SavedGateway, {0x0A, 0x00, 0x00, 0xFE}, "10.0.0.254"},
        AddressRow{"V_MyIP", field::CurrentIp, {0x0A, 0x00, 0x00, 0x05}, "10.0.0.5"},
        AddressRow{"V_MyIP_Mask", field::CurrentMask, {0xFF, 0xFF, 0x00, 0x00}, "255.255.0.0"},
        AddressRow{"V_Gate", field::CurrentGateway, {0x01, 0x02, 0x03, 0x04}, "1.2.3.4"}),
    [](const auto& info) { return std::string(info.param.field); });

class RecordZeroTest : public ::testing::Test, protected WorkPageFixture {};

// After a device that set everything, a record of 128 zero bytes resets every display.
TEST_F(RecordZeroTest, ZeroRecordShowsZeroAddressesAndUnknownSources) {
    TMainWindow& window = Build();
    ConfigDatagram full;
    // A record with every bit set first shows every label, the warning and the protection caption.
    full.fill(0xFF);
    window.ShowDeviceRecord(full);
    window.ClearDeviceView();
    // Then comes a zero record: code 0 names "unknown" for both sources, and no capability or flag
    // bit is set.
    window.ShowDeviceRecord(ConfigDatagram{});

    EXPECT_EQ(ShownLabels(), QStringList());
    EXPECT_EQ(Caption("WarningLabel"), QString());
    EXPECT_EQ(Caption("WPLabel"), QString());
    EXPECT_EQ(AddressTexts(), QStringList(6, QStringLiteral("0.0.0.0")));
    EXPECT_EQ(Caption("IPSrcEdit"), QStringLiteral("unknown"));
    EXPECT_EQ(Caption("IPSrcView"), QStringLiteral("unknown"));
    EXPECT_EQ(Checks(), "000000");
    // Button6 stays enabled after any record is shown, even an all-zero one.
    EXPECT_TRUE(Button6Enabled());
}

// Following the list's selection: every deselection reaches the page before the selection.
class SelectionTest : public ::testing::Test, protected WorkPageFixture {
protected:
    const ConfigDatagram warned = FoundedReply({0xA0, 0, 0, 0, 0, 1}, {{field::Capabilities, 0xFF},
                                                                       {field::SavedFlags, 0x07},
                                                                       {field::CurrentFlags, 0x05},
                                                                       {field::SavedIp, 10},
                                                                       {field::SavedIp + 3, 1},
                                                                       {field::CurrentIp, 10},
                                                                       {field::CurrentIp + 3, 2}});
    const ConfigDatagram plain =
        FoundedReply({0xB0, 0, 0, 0, 0, 2},
                     {{field::SavedIp, 172}, {field::SavedIp + 1, 16}, {field::SavedIp + 3, 9}});

    void SetUp() override {
        // Build selects row 0, so each test starts with warned shown.
        QueueReplies({warned, plain});
        Build();
    }
};

TEST_F(SelectionTest, MovingToADeviceWithoutTheWarningHidesIt) {
    ASSERT_EQ(ShownLabels(), AllButWarning + QStringList{"WarningLabel"});
    Select(1);
    EXPECT_EQ(ShownLabels(), QStringList());
    EXPECT_EQ(Caption("WarningLabel"), QString());
    EXPECT_EQ(Text("E_MyIP"), QStringLiteral("172.16.0.9"));
    EXPECT_EQ(Text("V_MyIP"), QStringLiteral("0.0.0.0"));
    EXPECT_TRUE(Button6Enabled());
    // Unlike a lost selection, a new selection sets the boxes from the new record's flags.
    EXPECT_EQ(Checks(), "000000");
}

TEST_F(SelectionTest, ClickingARowShowsItsDevice) {
    QTreeWidget* list = List();
    const QRect second = list->visualItemRect(list->topLevelItem(1));
    // A real mouse click on the centre of the second row, rather than a call to the selection
    // model.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, second.center());
    EXPECT_TRUE(list->topLevelItem(1)->isSelected());
    EXPECT_EQ(Text("E_MyIP"), QStringLiteral("172.16.0.9"));
}

TEST_F(SelectionTest, DeselectingTheOnlyItemClearsThePageButKeepsTheCheckBoxes) {
    ASSERT_EQ(Checks(), "111101");
    // Leaves no row selected at all.
    Selection()->select(Row(0), QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
    // The fields are emptied, not set to 0.0.0.0.
    EXPECT_EQ(AddressTexts(), QStringList(6, QString()));
    EXPECT_EQ(ShownLabels(), QStringList());
    EXPECT_FALSE(Button6Enabled());
    // The boxes keep warned's marks although its record is no longer shown.
    EXPECT_EQ(Checks(), "111101");
    EXPECT_EQ(Page(), 2) << "a lost selection does not change the page";
}

TEST_F(SelectionTest, TypedTextIsLostOnReselection) {
    auto* address = Get<QLineEdit>("E_MyIP");
    // Cleared first, so the typed text replaces the shown address rather than appending to it.
    address->clear();
    QTest::keyClicks(address, QStringLiteral("198.18.0.77"));
    // Clearing and then reselecting the same row counts as a new selection and shows the record
    // again.
    Selection()->clearSelection();
    Select(0);
    EXPECT_EQ(address->text(), QStringLiteral("10.0.0.1"));

    QTest::keyClicks(address, QStringLiteral("5"));
    Select(1);
    EXPECT_EQ(address->text(), QStringLiteral("172.16.0.9"));
}

}  // namespace
}  // namespace kelvaro::testing
