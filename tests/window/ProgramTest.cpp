// The program entry with its own QApplication: the command line answered before anything is
// created, the start that fails before any window shows, and the start that runs until the
// window is closed. The search's request leaves before the application exists; each test starts
// watching the screen from the application's constructor.

#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QScreen>
#include <QStackedWidget>
#include <QTimer>
#include <cstdlib>
#include <functional>
#include <sstream>

#include "Program.h"
#include "WindowHarness.h"

namespace kelvaro::testing {
namespace {

// Fake platform that records whether a QApplication existed at its first Startup call and can
// throw something that is not an Exception.
class HookedPlatform : public FakePlatform {
public:
    bool startupThrowsNonException = false;
    bool applicationAtFirstStartup = true;
    int startupCalls = 0;

    bool Startup() override {
        // Only the first call records, since startupCalls is 0 only then.
        if (startupCalls++ == 0) applicationAtFirstStartup = qApp != nullptr;
        // The int stands for a failure that is not an Exception; FailedStartTest expects a box
        // with empty text for it.
        if (startupThrowsNonException) throw 42;
        return FakePlatform::Startup();
    }
};

// Run once by the next QApplication's constructor (registered in main).
std::function<void()> onApplication;
// exchange clears the hook before calling it, so each assignment runs once and a later
// QApplication without a new hook runs nothing.
void RunApplicationHook() {
    if (onApplication) std::exchange(onApplication, nullptr)();
}

// Notes whether a main window was ever shown.
class ShowWatcher : public QObject {
public:
    bool mainWindowShown = false;

protected:
    // Returns false so every event still reaches the watched object.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched->inherits("TMainWindow"))
            mainWindowShown = true;
        return false;
    }
};

// Returns the first visible top-level TMainWindow, or null while none is shown.
TMainWindow* OpenMainWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<TMainWindow*>(widget); window && window->isVisible())
            return window;
    return nullptr;
}

// Writable storage, since argv takes char* rather than const char*.
char programName[] = "kelvaro";
// The program name alone, null-terminated like a real argv, for an argc of 1.
char* arguments[] = {programName, nullptr};

// The command line is answered before any application, socket or window exists; Qt's own
// options are refused like any other argument.
struct CommandLineRow {
    const char* name;
    std::vector<std::string> words;
    int status;
    const char* out;  // a part of standard output ("" for none at all)
    const char* err;  // a part of standard error ("" for none at all)
};

void PrintTo(const CommandLineRow& row, std::ostream* out) { *out << row.name; }

class CommandLineTest : public ::testing::TestWithParam<CommandLineRow> {};

TEST_P(CommandLineTest, AnswersWithoutApplicationOrSearch) {
    const CommandLineRow& row = GetParam();
    // A copy, so data() gives writable char* for argv.
    std::vector<std::string> words = row.words;
    std::vector<char*> argv{programName};
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::ostringstream out, err;
    // argc leaves out the trailing null pointer, so "--help" alone gives 2.
    const std::optional<int> answered =
        AnswerCommandLine(static_cast<int>(argv.size() - 1), argv.data(), out, err);
    // Every row is one the command line answers, so a status is expected.
    ASSERT_TRUE(answered.has_value());
    EXPECT_EQ(*answered, row.status);
    const auto holds = [](const std::string& text, const char* part) {
        // An empty part means the stream must stay empty; otherwise the part must appear somewhere
        // in it.
        return *part == '\0' ? text.empty() : text.find(part) != std::string::npos;
    };
    EXPECT_TRUE(holds(out.str(), row.out)) << out.str();
    EXPECT_TRUE(holds(err.str(), row.err)) << err.str();

    // The entry itself: the same answer, and the platform is never touched.
    HookedPlatform fake;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // RunProgram must give the same status and print exactly what AnswerCommandLine wrote to the
    // streams above.
    const int status = RunProgram(static_cast<int>(argv.size() - 1), argv.data(), fake.platform);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    const std::string complained = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, row.status);
    EXPECT_EQ(printed, out.str());
    EXPECT_EQ(complained, err.str());
    // Startup is never called, so the answer comes before any socket work.
    EXPECT_EQ(fake.startupCalls, 0);
    EXPECT_TRUE(fake.sent.empty());
    // No QApplication remains once the answer is given.
    EXPECT_EQ(qApp, nullptr);
}

// "-platform minimal" is refused with status 2 because the command line is answered before any
// QApplication could parse it. After "--help" or "--version", any further word is refused, even
// another option.
INSTANTIATE_TEST_SUITE_P(
    Program, CommandLineTest,
    ::testing::Values(
        CommandLineRow{"Help", {"--help"}, 0, "usage: kelvaro [--help | --version]", ""},
        CommandLineRow{"ShortHelp", {"-h"}, 0, "--version", ""},
        CommandLineRow{"Version", {"--version"}, 0, "kelvaro " KELVARO_VERSION "\n", ""},
        CommandLineRow{"ShortVersion", {"-V"}, 0, "kelvaro " KELVARO_VERSION "\n", ""},
        CommandLineRow{"QtOption",
                       {"-platform", "minimal"},
                       2,
                       "",
                       "unexpected argument '-platform'\nusage: kelvaro"},
        CommandLineRow{"Word", {"search"}, 2, "", "unexpected argument 'search'"},
        CommandLineRow{"Empty", {""}, 2, "", "unexpected argument ''"},
        CommandLineRow{"AfterHelp", {"--help", "extra"}, 2, "", "unexpected argument 'extra'"},
        CommandLineRow{
            "AfterVersion", {"--version", "--help"}, 2, "", "unexpected argument '--help'"}),
    [](const auto& info) { return std::string(info.param.name); });

// With only the program name there is nothing to answer: no value, and nothing is written to
// either stream.
TEST(CommandLineTest, NoArgumentIsNothingToAnswer) {
    std::ostringstream out, err;
    EXPECT_FALSE(AnswerCommandLine(1, arguments, out, err).has_value());
    EXPECT_TRUE(out.str().empty() && err.str().empty());
}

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
    // Filled by the poll below with each box it closes.
    std::vector<BoxSeen> boxes;
    ShowWatcher* watcher = nullptr;
    QString platform;
    // Runs when RunProgram creates its QApplication. It records the platform plugin and installs
    // the show watcher. It also starts a poll that closes each message box and checks that no main
    // window has been shown.
    onApplication = [&] {
        platform = QGuiApplication::platformName();
        watcher = new ShowWatcher;
        // Parented to the application, so it is deleted along with it.
        watcher->setParent(qApp);
        qApp->installEventFilter(watcher);
        auto* poll = new QTimer(qApp);
        QObject::connect(poll, &QTimer::timeout, [&] {
            CloseOpenBoxes(boxes);
            EXPECT_FALSE(watcher->mainWindowShown);
        });
        // Polls every 5 ms, so the modal error box is closed soon after it opens and RunProgram
        // can return.
        poll->start(5);
    };

    // RunProgram returns 0 even though the start failed.
    EXPECT_EQ(RunProgram(1, arguments, fake.platform), 0);

    // Comes from main's setting of QT_QPA_PLATFORM.
    EXPECT_EQ(platform, QStringLiteral("offscreen"));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, QString::fromLatin1(GetParam().text));
    EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);
    EXPECT_EQ(boxes[0].buttons, QMessageBox::Ok);
    EXPECT_EQ(boxes[0].title, QStringLiteral("program_tests")) << "from the executable's name";
    EXPECT_EQ(boxes[0].modality, Qt::ApplicationModal);
    EXPECT_FALSE(boxes[0].owned);
    EXPECT_EQ(fake.cleanups, fake.startups);
    // Startup ran before the QApplication existed.
    EXPECT_FALSE(fake.applicationAtFirstStartup) << "the request leaves before the application";
}

// "NotAnException" throws an int from Startup and expects the box with empty text.
INSTANTIATE_TEST_SUITE_P(
    Program, FailedStartTest,
    ::testing::Values(FailedStartRow{"NoSocketLibrary", true, false, false, "WinSock init failed."},
                      FailedStartRow{"PortInUse", false, true, false, "UDP port 5002 is in use."},
                      FailedStartRow{"NotAnException", false, false, true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProgramTest, ShowsTheSearchedWindowCentredAndReturnsZeroWhenItCloses) {
    HookedPlatform fake;
    // One device answers, so the window should open on page 2, as SearchResultTest expects after a
    // search that found something.
    fake.QueueDatagram(Bytes(FoundedReply({0x00, 0x20, 0x4A, 0, 0, 1})));
    bool seen = false;
    int page = -1;
    QPoint offCentre;
    QList<QSize> iconSizes;
    std::vector<BoxSeen> boxes;
    onApplication = [&] {
        auto* poll = new QTimer(qApp);
        QObject::connect(poll, &QTimer::timeout, [&] {
            CloseOpenBoxes(boxes);
            TMainWindow* window = OpenMainWindow();
            // Records only the first time a visible window is found; later ticks just keep closing
            // boxes.
            if (window == nullptr || seen) return;
            seen = true;
            page = window->findChild<QStackedWidget*>("PageControl1")->currentIndex();
            // Offset from the centre of the screen's available area to the centre of the window's
            // frame.
            offCentre =
                window->frameGeometry().center() - window->screen()->availableGeometry().center();
            iconSizes = QApplication::windowIcon().availableSizes();
            // Closing the window is what lets RunProgram return.
            window->close();
        });
        poll->start(5);
    };

    EXPECT_EQ(RunProgram(1, arguments, fake.platform), 0);

    EXPECT_TRUE(seen);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(page, 2);
    // Centred up to the frame, which the platform adds around the client area.
    EXPECT_LE(offCentre.manhattanLength(), 8) << offCentre.x() << "," << offCentre.y();
    EXPECT_TRUE(iconSizes.contains(QSize(32, 32)));
    EXPECT_EQ(fake.cleanups, fake.startups);
    EXPECT_FALSE(fake.applicationAtFirstStartup) << "the request leaves before the application";
    // The search's own request is the only datagram sent.
    EXPECT_EQ(fake.sent.size(), 1u);
}

}  // namespace
}  // namespace kelvaro::testing

int main(int argc, char** argv) {
    // The last argument of 0 keeps any QT_QPA_PLATFORM already in the environment; otherwise each
    // QApplication here uses the offscreen platform.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Registered before any test runs, so each QApplication that RunProgram constructs calls
    // RunApplicationHook.
    qAddPreRoutine(kelvaro::testing::RunApplicationHook);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
