// The program's start: the search begun before the form is built and collected by the window.
// The window shows exactly what a window that searched itself shows, and a failed search leaves
// the constructor as the window's own search would.

#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>
#include <QStackedWidget>
#include <QTreeWidget>
#include <memory>
#include <string>

#include "Exception.h"
#include "PendingSearch.h"
#include "WindowHarness.h"

namespace kelvaro::testing {
namespace {

// Everything two windows could be told apart by: list captions and selection, the page, the device
// table, a rendering of the window, and the socket calls in order.
struct Shown {
    QStringList captions;
    int page = -1;
    QStringList selected;
    DeviceTableSlots table{};
    QImage image;
    std::vector<std::string> calls;
};

// Reads the controls first, then shows the window so grab renders a shown window for both sides of
// the comparison.
Shown ShownBy(TMainWindow& window, FakePlatform& fake) {
    Shown shown;
    auto* list = FormControl<QTreeWidget>(window, "List");
    for (int row = 0; row < list->topLevelItemCount(); ++row)
        shown.captions << list->topLevelItem(row)->text(0);
    for (const QTreeWidgetItem* item : list->selectedItems()) shown.selected << item->text(0);
    shown.page = FormControl<QStackedWidget>(window, "PageControl1")->currentIndex();
    shown.table = window.DeviceTable;
    window.show();
    shown.image = window.grab().toImage();
    shown.calls = fake.calls;
    return shown;
}

// Queues the given number of replies; reply i comes from MAC 00-20-4A-00-00-(i+1) and carries
// Capabilities and SavedFlags of 0x20.
void Queue(FakePlatform& fake, int devices) {
    for (int i = 0; i < devices; ++i)
        fake.QueueDatagram(
            Bytes(FoundedReply({0x00, 0x20, 0x4A, 0, 0, static_cast<std::uint8_t>(i + 1)},
                               {{field::Capabilities, 0x20}, {field::SavedFlags, 0x20}})));
}

class PendingSearchTest : public ::testing::TestWithParam<int> {};

// Builds one window that runs its own search and a second that collects a PendingSearch, each from
// an identical fake, then compares everything Shown records.
TEST_P(PendingSearchTest, TheWindowShowsWhatItsOwnSearchWouldHaveShown) {
    FakePlatform searchedItself;
    Queue(searchedItself, GetParam());
    TMainWindow own(nullptr, searchedItself.platform);
    const Shown expected = ShownBy(own, searchedItself);

    FakePlatform started;
    Queue(started, GetParam());
    std::unique_ptr<TMainWindow> window;
    {
        // The search is created and destroyed inside this scope, before the window is examined, so
        // everything shown afterwards is held by the window alone.
        PendingSearch search(started.platform);
        window = std::make_unique<TMainWindow>(nullptr, started.platform, search);
    }
    const Shown shown = ShownBy(*window, started);

    EXPECT_EQ(shown.captions, expected.captions);
    // With DeviceSlots + 2 devices, only DeviceSlots rows appear.
    EXPECT_EQ(shown.captions.size(), std::min<int>(GetParam(), DeviceSlots));
    EXPECT_EQ(shown.selected, expected.selected);
    EXPECT_EQ(shown.page, expected.page);
    EXPECT_TRUE(shown.table == expected.table);
    EXPECT_TRUE(shown.image == expected.image);
    EXPECT_EQ(shown.calls, expected.calls) << "the same socket calls in the same order";
    // Every library start-up, including the pending search's, is matched by a release.
    EXPECT_EQ(started.cleanups, started.startups);
}

// None, one, and more than the table holds (the rest are ignored).
INSTANTIATE_TEST_SUITE_P(Devices, PendingSearchTest,
                         ::testing::Values(0, 1, static_cast<int>(DeviceSlots) + 2));

struct FailureRow {
    const char* name;
    bool startupFails;
    bool bindFails;
    const char* message;
};

class PendingSearchFailure : public ::testing::TestWithParam<FailureRow> {};

TEST_P(PendingSearchFailure, LeavesAsTheWindowsOwnSearchWould) {
    FakePlatform fake;
    fake.startupFails = GetParam().startupFails;
    fake.bindFails = GetParam().bindFails;
    std::string message;
    // Either constructor may throw; the test requires only the message and a released library.
    try {
        PendingSearch search(fake.platform);
        TMainWindow window(nullptr, fake.platform, search);
    } catch (const Exception& error) {
        message = error.Message();
    }
    // If nothing is thrown the message stays empty, which matches neither row.
    EXPECT_EQ(message, GetParam().message);
    EXPECT_EQ(fake.cleanups, fake.startups);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, PendingSearchFailure,
    ::testing::Values(FailureRow{"NoSocketLibrary", true, false, "WinSock init failed."},
                      FailureRow{"PortInUse", false, true, "UDP port 5002 is in use."}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvaro::testing
