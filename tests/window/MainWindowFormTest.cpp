// The window as the form builds it: every control's place, text, visibility and enabled state,
// the window's frame, fonts, the hint text, and the keyboard order.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTabBar>
#include <QTest>
#include <QTreeWidget>

#include "WindowHarness.h"

namespace kelvaro::testing {
namespace {

// Tries the widget kinds in order and returns the text each one shows. QAbstractButton covers both
// the push buttons and the check boxes, and a group box gives its title. Any other kind gives an
// empty QString, so such a control can only match a row whose text is "".
QString TextOf(const QWidget* control) {
    if (auto* label = qobject_cast<const QLabel*>(control)) return label->text();
    if (auto* button = qobject_cast<const QAbstractButton*>(control)) return button->text();
    if (auto* edit = qobject_cast<const QLineEdit*>(control)) return edit->text();
    if (auto* box = qobject_cast<const QGroupBox*>(control)) return box->title();
    if (auto* memo = qobject_cast<const QPlainTextEdit*>(control)) return memo->toPlainText();
    return QString();
}

// One expected control of the form, as the window builds it before it is shown.
struct ControlRow {
    const char* name;
    const char* parent;
    QRect geometry;
    // nullptr skips the text check; Memo4 uses this because its sixteen lines are checked in
    // HintMemoHoldsTheSixteenLines.
    const char* text;  // UTF-8
    // Compared with isVisibleTo(parent), not isVisible(), because the window is never shown here.
    bool visible;      // to its parent
    bool enabled;
};

// Lets gtest print a failing parameter by the control's name instead of dumping the struct's
// bytes.
void PrintTo(const ControlRow& row, std::ostream* out) { *out << row.name; }

// The window as it first shows when no device answered: the start-up search has cleared the
// Work page, which disables Button6.
const ControlRow FormControls[] = {
    {"GroupBox1", "TMainWindow", {0, 0, 293, 345}, "", true, true},
    {"btnSearch", "GroupBox1", {8, 16, 273, 25}, "Поиск устройств", true, true},
    {"List", "GroupBox1", {2, 48, 287, 257}, "", true, true},
    {"GroupBox2", "TMainWindow", {293, 0, 442, 345}, "", true, true},
    {"PageControl1", "GroupBox2", {2, 18, 438, 325}, "", true, true},
    {"GroupBox17", "TabSheet3", {0, 0, 430, 315}, "Подсказка", true, true},
    {"Memo4", "GroupBox17", {2, 18, 426, 295}, nullptr, true, true},
    {"GroupBox6", "TabSheet1", {0, 0, 430, 315}, "Test", true, true},
    {"Button5", "GroupBox6", {8, 16, 41, 17}, "PING", true, true},
    {"RichEdit1", "GroupBox6", {2, 40, 281, 65}, "", true, true},
    {"Button1", "GroupBox6", {8, 120, 75, 25}, "Button1", true, true},
    {"Edit1", "GroupBox6", {8, 152, 121, 24}, "Edit1", true, true},
    {"Edit2", "GroupBox6", {8, 184, 121, 24}, "Edit2", true, true},
    {"GroupBox3", "Work", {0, 0, 430, 315}, "", true, true},
    {"Label2", "GroupBox3", {104, 16, 133, 16}, "Текущие параметры", true, true},
    {"Label3", "GroupBox3", {272, 16, 137, 16}, "После перезагрузки", true, true},
    {"Label14", "GroupBox3", {8, 40, 57, 16}, "IP адрес:", true, true},
    {"Label17", "GroupBox3", {8, 64, 101, 16}, "Маска подсети:", true, true},
    {"Label1", "GroupBox3", {8, 88, 40, 16}, "Шлюз:", true, true},
    {"IPSrcLabel", "GroupBox3", {8, 120, 66, 16}, "Источник:", false, true},
    {"IPSrcView", "GroupBox3", {128, 120, 7, 16}, "?", false, true},
    {"IPSrcEdit", "GroupBox3", {296, 120, 7, 16}, "?", false, true},
    {"DHCPLabel", "GroupBox3", {8, 152, 67, 16}, "DHCP вкл:", false, true},
    {"IPGLLabel", "GroupBox3", {8, 176, 101, 16}, "IP Gleaning  вкл:", false, true},
    {"AIPLabel", "GroupBox3", {8, 200, 68, 16}, "AutoIP вкл:", false, true},
    {"NBNSLabel", "GroupBox3", {8, 224, 78, 16}, "NBNS name:", false, true},
    {"WarningLabel",
     "GroupBox3",
     {8, 256, 384, 19},
     "Устройство содержит неизвестные параметры!",
     false,
     true},
    {"WPLabel", "GroupBox3", {8, 288, 120, 19}, "Write protected!", false, true},
    {"E_MyIP", "GroupBox3", {296, 40, 89, 21}, "", true, true},
    {"E_MyIP_Mask", "GroupBox3", {296, 64, 89, 21}, "", true, true},
    {"E_Gate", "GroupBox3", {296, 88, 89, 21}, "", true, true},
    {"V_MyIP", "GroupBox3", {128, 40, 89, 21}, "", true, false},
    {"V_MyIP_Mask", "GroupBox3", {128, 64, 89, 21}, "", true, false},
    {"V_Gate", "GroupBox3", {128, 88, 89, 21}, "", true, false},
    {"DHCPEdit", "GroupBox3", {328, 152, 33, 17}, "", false, false},
    {"Button6", "GroupBox3", {304, 282, 105, 25}, "Записать", true, false},
    {"DHCPView", "GroupBox3", {152, 152, 49, 17}, "", false, false},
    {"NBNSView", "GroupBox3", {128, 224, 129, 21}, "", false, false},
    {"NBNSEdit", "GroupBox3", {296, 224, 129, 21}, "", false, true},
    {"IPGLView", "GroupBox3", {152, 176, 97, 17}, "", false, false},
    {"IPGLEdit", "GroupBox3", {328, 176, 97, 17}, "", false, true},
    {"AIPView", "GroupBox3", {152, 200, 97, 17}, "", false, false},
    {"AIPEdit", "GroupBox3", {328, 200, 97, 17}, "", false, true},
};

// Runs once per FormControls row; WindowFixture supplies Build() and the name lookup Get<T>().
class FormControlTest : public ::testing::TestWithParam<ControlRow>, protected WindowFixture {};

TEST_P(FormControlTest, HasItsFormSettings) {
    const ControlRow& row = GetParam();
    // Each row builds a fresh window, so one row's checks cannot see changes made while checking
    // another row.
    Build();
    const QWidget* control = Get<QWidget>(row.name);
    ASSERT_NE(control, nullptr);
    // The parent must exist before its objectName is compared; the ASSERT stops the row instead of
    // dereferencing null.
    ASSERT_NE(control->parentWidget(), nullptr);
    EXPECT_EQ(control->parentWidget()->objectName(), QString::fromLatin1(row.parent));
    // geometry() is relative to the parent widget, so the rows use form coordinates inside their
    // group box.
    EXPECT_EQ(control->geometry(), row.geometry);
    if (row.text != nullptr) {
        EXPECT_EQ(TextOf(control), QString::fromUtf8(row.text));
    }
    EXPECT_EQ(control->isVisibleTo(control->parentWidget()), row.visible);
    // isEnabled() is also false when an ancestor is disabled. The false rows therefore hold
    // whether the control or one of its ancestors was disabled.
    EXPECT_EQ(control->isEnabled(), row.enabled);
}

// Each row's control name becomes its test name, for example
// Form/FormControlTest.HasItsFormSettings/Button6. Every name in the table is a plain identifier,
// which gtest requires.
INSTANTIATE_TEST_SUITE_P(Form, FormControlTest, ::testing::ValuesIn(FormControls),
                         [](const auto& info) { return std::string(info.param.name); });

class MainWindowFormTest : public ::testing::Test, protected WindowFixture {};

TEST_F(MainWindowFormTest, IsAFixedDialogFrameCaptionedWithTheVersion) {
    TMainWindow& window = Build();
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Kelvaro v3.0"));
    // Size, minimum and maximum are all 735x345, which pins the frame so it cannot be resized.
    EXPECT_EQ(window.size(), QSize(735, 345));
    EXPECT_EQ(window.minimumSize(), QSize(735, 345));
    EXPECT_EQ(window.maximumSize(), QSize(735, 345));
    const Qt::WindowFlags flags = window.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::Window));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowContextHelpButtonHint));
    // Checked right after Build(): the constructor must not show the window.
    EXPECT_FALSE(window.isVisible()) << "the message loop shows the window, not the constructor";
}

TEST_F(MainWindowFormTest, PagesFillThePageControlInIndexOrder) {
    TMainWindow& window = Build();
    // Shown first so the stacked widget has laid out its pages before their geometry is compared.
    window.show();
    auto* pages = Get<QStackedWidget>("PageControl1");
    ASSERT_EQ(pages->count(), 3);
    // Index 0 is the hint page, 1 the test page and 2 Work, the page that SearchKeyTest expects
    // after a search.
    const char* names[] = {"TabSheet3", "TabSheet1", "Work"};
    for (int index = 0; index < 3; ++index) {
        SCOPED_TRACE(names[index]);
        QWidget* page = Get<QWidget>(names[index]);
        EXPECT_EQ(pages->widget(index), page);
        EXPECT_EQ(page->size(), QSize(430, 315));
        // contains() with a QRect fails if any part of the page lies outside the page control.
        EXPECT_TRUE(pages->rect().contains(page->geometry()));
    }
    // NoFocus keeps the page control itself out of the Tab chain that FocusChainTest checks.
    EXPECT_EQ(pages->focusPolicy(), Qt::NoFocus);
    // The tabs are hidden: no tab bar anywhere, so no key or click can change the page, only
    // the program.
    EXPECT_TRUE(window.findChildren<QTabBar*>().isEmpty());
}

TEST_F(MainWindowFormTest, HintMemoHoldsTheSixteenLines) {
    Build();
    // Splitting on '\n' gives sixteen entries; the eighth is an empty QString for the blank line
    // between the steps and the notes.
    const QStringList expected = {
        QStringLiteral("1) Установите перемычку \"WP\" на "),
        QStringLiteral("устройстве. Нажмите кнопку \"Поиск "),
        QStringLiteral("устройств\" слева. В окне под кнопкой "),
        QStringLiteral("появится список доступных устройств."),
        QStringLiteral("2) Выделите одно из них и, заполнив "),
        QStringLiteral("поля параметров, нажмите кнопку "),
        QStringLiteral("\"Записать\"."),
        QString(),
        QStringLiteral("Примите к сведению, что:"),
        QStringLiteral("- При поиске устройств используются "),
        QStringLiteral("широковещательные рассылки, поэтому "),
        QStringLiteral("устройства можно конфигурировать "),
        QStringLiteral("только в локальной сети."),
        QStringLiteral("- В брандмауэре (firewall) должен быть "),
        QStringLiteral("открыт порт конфигурирования (UDP "),
        QStringLiteral("5002)."),
    };
    auto* memo = Get<QPlainTextEdit>("Memo4");
    EXPECT_EQ(memo->toPlainText().split(u'\n'), expected);
    EXPECT_FALSE(memo->isReadOnly());
    EXPECT_EQ(memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_EQ(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    // Only the TabFocus bit is tested, so click focus may stay on.
    EXPECT_FALSE(memo->focusPolicy() & Qt::TabFocus);
}

TEST_F(MainWindowFormTest, WriteProtectionLabelCarriesItsHint) {
    Build();
    EXPECT_EQ(Get<QLabel>("WPLabel")->toolTip(),
              QStringLiteral("Поставьте джампер WP или нажмите кнопку WP на устройстве"));
}

TEST_F(MainWindowFormTest, DeviceListIsOneHeaderlessColumnOfReadOnlySingleRows) {
    Build();
    auto* list = Get<QTreeWidget>("List");
    EXPECT_EQ(list->columnCount(), 1);
    EXPECT_TRUE(list->isHeaderHidden());
    EXPECT_FALSE(list->isSortingEnabled());
    // With no root decoration, no expand marks are drawn, so each row is flat.
    EXPECT_FALSE(list->rootIsDecorated());
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(list->editTriggers(), QAbstractItemView::NoEditTriggers);
}

// Fonts are given in pixels. pixelSize() returns -1 for a font set in points, so such a font fails
// every row.
struct FontRow {
    const char* control;  // nullptr: the window itself
    int pixelSize;
    bool bold;
    bool underline;
};

void PrintTo(const FontRow& row, std::ostream* out) {
    *out << (row.control != nullptr ? row.control : "window");
}

class FormFontTest : public ::testing::TestWithParam<FontRow>, protected WindowFixture {};

TEST_P(FormFontTest, HasItsPixelHeightAndStyle) {
    const FontRow& row = GetParam();
    TMainWindow& window = Build();
    // A null control selects the window itself, which is how the first row checks the window's own
    // font.
    const QWidget* control = row.control != nullptr ? Get<QWidget>(row.control) : &window;
    ASSERT_NE(control, nullptr);
    const QFont font = control->font();
    EXPECT_EQ(font.pixelSize(), row.pixelSize);
    EXPECT_EQ(font.bold(), row.bold);
    EXPECT_EQ(font.underline(), row.underline);
}

INSTANTIATE_TEST_SUITE_P(
    Form, FormFontTest,
    ::testing::Values(FontRow{nullptr, 13, false, false}, FontRow{"btnSearch", 13, false, false},
                      FontRow{"Label14", 13, false, false}, FontRow{"Memo4", 13, false, false},
                      FontRow{"Edit1", 13, false, false}, FontRow{"E_MyIP", 11, false, false},
                      FontRow{"V_Gate", 11, false, false}, FontRow{"NBNSEdit", 11, false, false},
                      FontRow{"RichEdit1", 11, false, false},
                      FontRow{"WarningLabel", 16, true, true}, FontRow{"WPLabel", 16, true, false}),
    [](const auto& info) {
        // A null control needs a fixed name such as "Window", because gtest requires a non-empty
        // identifier for each parameter.
        return std::string(info.param.control != nullptr ? info.param.control : "Window");
    });

// Labels size themselves to their text: none may cut off what it shows, with the texts the Work
// page gives them at run time included.
TEST_F(MainWindowFormTest, LabelsShowTheirWholeText) {
    // The reply is queued before Build() so the start-up search finds a device and fills the Work
    // page. This gives the labels their run-time texts and shows the optional ones.
    QueueReplies({FoundedReply({1, 2, 3, 4, 5, 6}, {{field::Capabilities, 0xFF},
                                                    {field::SavedFlags, 0x20},
                                                    {field::SavedIpSource, 3},
                                                    {field::CurrentIpSource, 16}})});
    TMainWindow& window = Build();
    window.show();
    for (const QLabel* label : Get<QWidget>("Work")->findChildren<QLabel*>()) {
        SCOPED_TRACE(label->objectName().toStdString());
        // Every label on Work must be visible, so the queued reply has to bring out all of the
        // hidden labels listed in FormControls.
        EXPECT_TRUE(label->isVisible());
        // The width must be at least sizeHint, the width the whole text needs in the label's font.
        EXPECT_GE(label->width(), label->sizeHint().width()) << label->text().toStdString();
        EXPECT_GE(label->height(), label->fontMetrics().height());
        // right() is x + width - 1, so this keeps the label's last pixel column inside its group
        // box.
        EXPECT_LE(label->geometry().right(), label->parentWidget()->width() - 1);
    }
}

TEST_F(MainWindowFormTest, WarningIsBlueAndWriteProtectionRedOnButtonFace) {
    TMainWindow& window = Build();
    const auto* warning = Get<QLabel>("WarningLabel");
    const auto* protection = Get<QLabel>("WPLabel");
    EXPECT_EQ(warning->palette().color(QPalette::WindowText), QColor(Qt::blue));
    EXPECT_EQ(protection->palette().color(QPalette::WindowText), QColor(Qt::red));
    // The style's own palette paints buttons and windows alike; a palette that tells them apart
    // shows whether the label fills with the button face.
    QPalette distinct = window.palette();
    // These two colours are arbitrary; they only need to differ, so the test can tell whether the
    // label takes the Window or the Button colour.
    distinct.setColor(QPalette::Window, QColor(0x10, 0x20, 0x30));
    distinct.setColor(QPalette::Button, QColor(0xC0, 0xB0, 0xA0));
    // The palette set on the window reaches the children, merged with any colours the label set
    // itself.
    window.setPalette(distinct);
    EXPECT_TRUE(protection->autoFillBackground());
    EXPECT_EQ(protection->palette().color(protection->backgroundRole()), QColor(0xC0, 0xB0, 0xA0));
    // The label's own red survives the window's new palette, because the label's own colours take
    // precedence in the merge.
    EXPECT_EQ(protection->palette().color(QPalette::WindowText), QColor(Qt::red));
}

// Keyboard focus at the first display and the order of the Tab key from there, with and without
// a device on the Work page.
struct FocusRow {
    const char* name;
    // The number of device replies queued before Build(); zero leaves the hint page showing, one
    // switches to Work.
    int devices;
    // The list ends at btnSearch, so the walk proves the chain closes into a loop.
    std::vector<const char*> tabChain;  // from the first focus round to btnSearch again
};

void PrintTo(const FocusRow& row, std::ostream* out) { *out << row.name; }

class FocusChainTest : public ::testing::TestWithParam<FocusRow>, protected WindowFixture {};

TEST_P(FocusChainTest, StartsOnSearchButtonAndTabsThroughTheVisiblePage) {
    const FocusRow& row = GetParam();
    for (int device = 0; device < row.devices; ++device)
        QueueReplies({FoundedReply({0x00, 0x20, 0x4A, 0, 0, std::uint8_t(device)})});
    TMainWindow& window = Build();
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("btnSearch"));

    QStringList chain;
    for (std::size_t step = 0; step < row.tabChain.size(); ++step) {
        // One Tab per expected name, each sent to whatever holds focus after the previous step.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        chain << QApplication::focusWidget()->objectName();
    }
    QStringList expected;
    for (const char* name : row.tabChain) expected << QString::fromLatin1(name);
    EXPECT_EQ(chain, expected);
}

// With one device, Work holds the edits and enables Button6, which therefore joins the chain. The
// V_ fields are disabled and stay out of it.
INSTANTIATE_TEST_SUITE_P(Form, FocusChainTest,
                         ::testing::Values(FocusRow{"HintPage", 0, {"List", "btnSearch"}},
                                           FocusRow{"WorkPage",
                                                    1,
                                                    {"List", "E_MyIP", "E_MyIP_Mask", "E_Gate",
                                                     "Button6", "btnSearch"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// With the focus on btnSearch as the window opens, Enter, Return and the space bar search again.
class SearchKeyTest : public ::testing::TestWithParam<int>, protected WindowFixture {};

TEST_P(SearchKeyTest, KeyOnTheFocusedSearchButtonSearches) {
    TMainWindow& window = Build();
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Queued after Build(), so the start-up search finds nothing and only the key's search gets
    // the device.
    QueueReplies({FoundedReply({0x00, 0x20, 0x4A, 0, 0, 9})});

    QTest::keyClick(QApplication::focusWidget(), Qt::Key(GetParam()));

    // Two start-ups: one for the start-up search in Build(), one for the key's search.
    EXPECT_EQ(fake.startups, 2);
    EXPECT_EQ(Get<QTreeWidget>("List")->topLevelItemCount(), 1);
    // Index 2 is the Work page, shown once the search finds a device.
    EXPECT_EQ(Get<QStackedWidget>("PageControl1")->currentIndex(), 2);
}

// Return, Enter and Space each run the test once, all pressed on btnSearch while it holds focus.
INSTANTIATE_TEST_SUITE_P(Form, SearchKeyTest,
                         ::testing::Values(Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space));

}  // namespace
}  // namespace kelvaro::testing
