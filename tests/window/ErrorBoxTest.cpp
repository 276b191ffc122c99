// The error box in which every failure ends, and the window's failures that reach it.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <stdexcept>
#include <string>

#include "ExceptionDisplay.h"
#include "WindowHarness.h"

namespace kelvaro::testing {
namespace {

// One row pairs a raw exception message with the text the error box is expected to show.
struct DisplayTextRow {
    const char* message;
    const char* shown;
};

class ExceptionDisplayTextTest : public ::testing::TestWithParam<DisplayTextRow> {};

// The rows leave text ending in '.', '!', ')', ',' or a space as it is, while "failed", "Ошибка",
// "code 5" and "/" each gain a full stop, and empty stays empty.
TEST_P(ExceptionDisplayTextTest, AddsAFullStopAfterALetterOrDigit) {
    EXPECT_EQ(ExceptionDisplayText(GetParam().message), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    ErrorBox, ExceptionDisplayTextTest,
    ::testing::Values(DisplayTextRow{"", ""},
                      DisplayTextRow{"WinSock init failed.", "WinSock init failed."},
                      DisplayTextRow{"Stop!", "Stop!"},
                      DisplayTextRow{"(see above)", "(see above)"}, DisplayTextRow{"a,", "a,"},
                      DisplayTextRow{"trailing ", "trailing "}, DisplayTextRow{"failed", "failed."},
                      DisplayTextRow{"Ошибка", "Ошибка."}, DisplayTextRow{"code 5", "code 5."},
                      DisplayTextRow{"/", "/."}));

struct TitleRow {
    const char* path;
    const char* title;
};

class ApplicationTitleTest : public ::testing::TestWithParam<TitleRow> {};

// Only the file name counts, so "/opt/k.d/MyTool" gives "Mytool"; it is cut at its first dot, so
// "KELVARO.exe.bak" gives "Kelvaro", and "/tmp/.hidden" gives an empty title.
TEST_P(ApplicationTitleTest, IsTheFileNameUpToItsFirstDotWithTheRestLowered) {
    EXPECT_EQ(ApplicationTitleFromPath(QString::fromUtf8(GetParam().path)),
              QString::fromUtf8(GetParam().title));
}

INSTANTIATE_TEST_SUITE_P(ErrorBox, ApplicationTitleTest,
                         ::testing::Values(TitleRow{"/usr/bin/kelvaro", "kelvaro"},
                                           TitleRow{"/x/KELVARO.exe.bak", "Kelvaro"},
                                           TitleRow{"A", "A"},
                                           TitleRow{"/opt/k.d/MyTool", "Mytool"},
                                           TitleRow{"/tmp/.hidden", ""}));

// Whatever a bound handler throws ends in one critical box captioned with the application title.
struct GuardRow {
    const char* name;
    // Run inside RunGuarded; it throws whatever the row tests.
    void (*raise)();
    // Expected box text after the display rule has been applied.
    const char* text;
};

// gtest prints a parameter with this overload, so a failing row is reported by its name rather
// than by its raw bytes.
void PrintTo(const GuardRow& row, std::ostream* out) { *out << row.name; }

class GuardTest : public ::testing::TestWithParam<GuardRow> {};

// RunClosingBoxes runs the body and returns each box it saw; setting after proves that RunGuarded
// returned normally and did not let the exception through.
TEST_P(GuardTest, ShowsWhatLeftTheHandler) {
    bool after = false;
    const std::vector<BoxSeen> boxes = RunClosingBoxes([&] {
        RunGuarded(GetParam().raise);
        after = true;
    });
    EXPECT_TRUE(after);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, QString::fromUtf8(GetParam().text));
    EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);
    EXPECT_EQ(boxes[0].buttons, QMessageBox::Ok);
    EXPECT_EQ(boxes[0].title, QStringLiteral("window_tests"));
    EXPECT_EQ(boxes[0].modality, Qt::ApplicationModal);
    EXPECT_FALSE(boxes[0].owned);
}

// Only an Exception's message reaches the box, with the full-stop rule applied; an int or a
// std::runtime_error still produces one box, but with empty text.
INSTANTIATE_TEST_SUITE_P(
    ErrorBox, GuardTest,
    ::testing::Values(GuardRow{"Library", [] { throw Exception(WinSockInitFailed); },
                               "WinSock init failed."},
                      GuardRow{"Cyrillic", [] { throw Exception("Ошибка"); }, "Ошибка."},
                      GuardRow{"EmptyMessage", [] { throw Exception(""); }, ""},
                      GuardRow{"NotAnException", [] { throw 42; }, ""},
                      GuardRow{"StandardError", [] { throw std::runtime_error("boom"); }, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// With no throw, the handler runs and no box appears.
TEST(ErrorBoxTest, NothingThrownShowsNoBox) {
    bool ran = false;
    EXPECT_TRUE(RunClosingBoxes([&] { RunGuarded([&] { ran = true; }); }).empty());
    EXPECT_TRUE(ran);
}

// The window's constructor starts the socket library, so a failing startup throws out of
// construction; the test still expects one matching cleanup and no datagram.
TEST(StartFailureTest, ConstructorRaisesWhenTheLibraryDoesNotStart) {
    FakePlatform fake;
    fake.startupFails = true;
    try {
        TMainWindow window(nullptr, fake.platform);
        ADD_FAILURE() << "the window was built";
    } catch (const Exception& error) {
        EXPECT_EQ(error.Message(), "WinSock init failed.");
    }
    EXPECT_EQ(fake.startups, 1);
    EXPECT_EQ(fake.cleanups, 1);
    EXPECT_TRUE(fake.sent.empty());
}

// A search click that fails in the socket layer: the box, then a window that still works.
struct SearchFailureRow {
    const char* name;
    // The failure flags are set only after Build, so the window builds normally and only the click
    // meets the failure.
    bool startupFails;
    bool bindFails;
    const char* text;
};

class SearchFailureTest : public ::testing::TestWithParam<SearchFailureRow> {};

TEST_P(SearchFailureTest, ClickShowsTheBoxAndLeavesAnEmptyListInAUsableWindow) {
    WindowFixture fixture;
    // Two replies are queued before Build; the failing click must clear the list that these
    // replies could fill.
    fixture.QueueReplies({FoundedReply({1, 1, 1, 1, 1, 1}), FoundedReply({2, 2, 2, 2, 2, 2})});
    fixture.Build();
    auto* list = fixture.Get<QTreeWidget>("List");
    auto* search = fixture.Get<QPushButton>("btnSearch");
    auto* pages = fixture.Get<QStackedWidget>("PageControl1");
    fixture.fake.startupFails = GetParam().startupFails;
    fixture.fake.bindFails = GetParam().bindFails;

    const std::vector<BoxSeen> boxes = RunClosingBoxes([&] { search->click(); });

    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, QString::fromLatin1(GetParam().text));
    EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);
    EXPECT_EQ(list->topLevelItemCount(), 0);
    EXPECT_EQ(pages->currentIndex(), 2) << "the page stays as it was";
    EXPECT_TRUE(fixture.Get<QLineEdit>("E_MyIP")->text().isEmpty());
    EXPECT_FALSE(fixture.Get<QPushButton>("Button6")->isEnabled());
    // Each library startup made during the click is matched by a cleanup, and no socket is left
    // open.
    EXPECT_EQ(fixture.fake.cleanups, fixture.fake.startups);
    EXPECT_EQ(fixture.fake.openSockets, 0);

    // Clearing the flags and queuing one reply shows that the same window can search again: the
    // six bytes are listed as two-digit groups joined by hyphens, followed by the version text.
    fixture.fake.startupFails = false;
    fixture.fake.bindFails = false;
    fixture.QueueReplies({FoundedReply({3, 3, 3, 3, 3, 3})});
    EXPECT_TRUE(RunClosingBoxes([&] { search->click(); }).empty());
    ASSERT_EQ(list->topLevelItemCount(), 1);
    EXPECT_EQ(list->topLevelItem(0)->text(0), QStringLiteral("03-03-03-03-03-03     v 0. 0"));
}

// The port named in the bind failure message is 5002, the same port the broadcast test sends to.
INSTANTIATE_TEST_SUITE_P(
    ErrorBox, SearchFailureTest,
    ::testing::Values(SearchFailureRow{"NoSocketLibrary", true, false, "WinSock init failed."},
                      SearchFailureRow{"PortInUse", false, true, "UDP port 5002 is in use."}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvaro::testing
