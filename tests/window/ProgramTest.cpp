// The program entry with its own QApplication: the start that fails before any window shows, and
// the start that runs until the window is closed. The fake socket layer's first use happens
// inside the window's constructor, once the application exists; that is where each test starts
// watching the screen.

#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QScreen>
#include <QStackedWidget>
#include <QTimer>
#include <cstdlib>
#include <functional>

#include "Program.h"
#include "WindowHarness.h"

namespace kelvaro::testing {
namespace {

class HookedPlatform : public FakePlatform {
public:
    std::function<void()> onFirstStartup;
    bool startupThrowsNonException = false;

    bool Startup() override {
        if (onFirstStartup) std::exchange(onFirstStartup, nullptr)();
        if (startupThrowsNonException) throw 42;
        return FakePlatform::Startup();
    }
};

// Notes whether a main window was ever shown.
class ShowWatcher : public QObject {
public:
    bool mainWindowShown = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched->inherits("TMainWindow"))
            mainWindowShown = true;
        return false;
    }
};

TMainWindow* OpenMainWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<TMainWindow*>(widget); window && window->isVisible())
            return window;
    return nullptr;
}

// Arguments Qt would act on, were they passed on: the entry reads no command line.
char programName[] = "kelvaro";
char platformOption[] = "-platform";
char platformName[] = "minimal";
char* arguments[] = {programName, platformOption, platformName, nullptr};

// A start that fails inside the window's constructor.
struct FailedStartRow {
    const char* name;
    bool startupFails;
    bool bindFails;
    bool throwsNonException;
    const char* text;
};

void PrintTo(const FailedStartRow& row, std::ostream* out) { *out << row.name; }

class FailedStartTest : public ::testing::TestWithParam<FailedStartRow> {};

TEST_P(FailedStartTest, ShowsTheBoxAndNeverTheWindowAndReturnsZero) {
    HookedPlatform fake;
    fake.startupFails = GetParam().startupFails;
    fake.bindFails = GetParam().bindFails;
    fake.startupThrowsNonException = GetParam().throwsNonException;
    std::vector<BoxSeen> boxes;
    ShowWatcher* watcher = nullptr;
    QString platform;
    fake.onFirstStartup = [&] {
        platform = QGuiApplication::platformName();
        watcher = new ShowWatcher;
        watcher->setParent(qApp);
        qApp->installEventFilter(watcher);
        auto* poll = new QTimer(qApp);
        QObject::connect(poll, &QTimer::timeout, [&] {
            CloseOpenBoxes(boxes);
            EXPECT_FALSE(watcher->mainWindowShown);
        });
        poll->start(5);
    };

    EXPECT_EQ(RunProgram(3, arguments, fake.platform), 0);

    EXPECT_EQ(platform, QStringLiteral("offscreen"));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, QString::fromLatin1(GetParam().text));
    EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);
    EXPECT_EQ(boxes[0].buttons, QMessageBox::Ok);
    EXPECT_EQ(boxes[0].title, QStringLiteral("program_tests")) << "from the executable's name";
    EXPECT_EQ(boxes[0].modality, Qt::ApplicationModal);
    EXPECT_FALSE(boxes[0].owned);
    EXPECT_EQ(fake.cleanups, fake.startups);
}

INSTANTIATE_TEST_SUITE_P(
    Program, FailedStartTest,
    ::testing::Values(FailedStartRow{"NoSocketLibrary", true, false, false, "WinSock init failed."},
                      FailedStartRow{"PortInUse", false, true, false, "UDP port 5002 is in use."},
                      FailedStartRow{"NotAnException", false, false, true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProgramTest, ShowsTheSearchedWindowCentredAndReturnsZeroWhenItCloses) {
    HookedPlatform fake;
    fake.QueueDatagram(Bytes(FoundedReply({0x00, 0x20, 0x4A, 0, 0, 1})));
    bool seen = false;
    int page = -1;
    QPoint offCentre;
    QList<QSize> iconSizes;
    std::vector<BoxSeen> boxes;
    fake.onFirstStartup = [&] {
        auto* poll = new QTimer(qApp);
        QObject::connect(poll, &QTimer::timeout, [&] {
            CloseOpenBoxes(boxes);
            TMainWindow* window = OpenMainWindow();
            if (window == nullptr || seen) return;
            seen = true;
            page = window->findChild<QStackedWidget*>("PageControl1")->currentIndex();
            offCentre =
                window->frameGeometry().center() - window->screen()->availableGeometry().center();
            iconSizes = QApplication::windowIcon().availableSizes();
            window->close();
        });
        poll->start(5);
    };

    EXPECT_EQ(RunProgram(3, arguments, fake.platform), 0);

    EXPECT_TRUE(seen);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(page, 2);
    // Centred up to the frame, which the platform adds around the client area.
    EXPECT_LE(offCentre.manhattanLength(), 8) << offCentre.x() << "," << offCentre.y();
    EXPECT_TRUE(iconSizes.contains(QSize(32, 32)));
    EXPECT_EQ(fake.cleanups, fake.startups);
}

}  // namespace
}  // namespace kelvaro::testing

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
