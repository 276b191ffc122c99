// The window journals every write silently: the entry before the Config request leaves, its
// outcome after, nothing new on the screen; a journal that cannot be written does not stop the
// write, and the person is warned that it cannot be undone.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>

#include "ConfigWrite.h"
#include "DeviceRecord.h"
#include "Journal.h"
#include "WindowHarness.h"

namespace kelvaro::testing {
namespace {

using journal::Journal;
using journal::Outcome;
using journal::OutcomeEntry;
using journal::WriteEntry;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

std::set<QWidget*> TopLevelWidgets() {
    const QWidgetList widgets = QApplication::topLevelWidgets();
    return {widgets.begin(), widgets.end()};
}

class WindowJournalTest : public ::testing::Test, protected WindowFixture {
protected:
    QTemporaryDir state;
    std::optional<std::string> savedStateHome;
    const ConfigDatagram reply =
        FoundedReply({0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x07},
                     {{field::Capabilities, capability::Dhcp | capability::IpGleaning},
                      {field::SavedFlags, flag::Dhcp},
                      {field::SavedIp, 198},
                      {field::SavedIp + 1, 18},
                      {field::SavedIp + 3, 50},
                      {field::SavedMask, 255},
                      {field::SavedMask + 1, 255},
                      {field::SavedMask + 2, 255},
                      {field::SavedGateway, 198},
                      {field::SavedGateway + 1, 18},
                      {field::SavedGateway + 3, 1}});

    void SetUp() override {
        // Each test its own journal, whatever the test program's main chose.
        if (const char* old = std::getenv("XDG_STATE_HOME")) savedStateHome = old;
        ::setenv("XDG_STATE_HOME", state.path().toLocal8Bit().constData(), 1);
        fake.interfaces = {{FakePlatform::Ethernet("lab0", 2, {198, 18, 0, 2})},
                           {FakePlatform::Ethernet("lab1", 3, {198, 19, 0, 2})}};
        QueueReplies({reply});
        Build();
        ForgetCalls();
    }
    void TearDown() override {
        if (savedStateHome)
            ::setenv("XDG_STATE_HOME", savedStateHome->c_str(), 1);
        else
            ::unsetenv("XDG_STATE_HOME");
    }
    std::string JournalPath() const {
        return state.path().toStdString() + "/kelvaro/journal.jsonl";
    }
    std::vector<BoxSeen> TypeAndSave() {
        Get<QLineEdit>("E_MyIP")->setText(QStringLiteral("198.18.0.60"));
        Get<QLineEdit>("E_MyIP_Mask")->setText(QStringLiteral("255.255.0.0"));
        Get<QLineEdit>("E_Gate")->setText(QStringLiteral("198.18.0.254"));
        Get<QCheckBox>("IPGLEdit")->setChecked(true);
        return RunClosingBoxes([this] { Get<QPushButton>("Button6")->click(); });
    }
};

TEST_F(WindowJournalTest, AWriteIsJournalledWithItsOutcomeAndShowsNothingNew) {
    const std::set<QWidget*> before = TopLevelWidgets();
    EXPECT_THAT(TypeAndSave(), IsEmpty());
    EXPECT_EQ(TopLevelWidgets(), before);
    ASSERT_EQ(fake.sent.size(), 2u);  // one per interface

    const journal::Reading reading = Journal(JournalPath()).Read();
    EXPECT_THAT(reading.warnings, IsEmpty());
    ASSERT_EQ(reading.entries.size(), 2u);
    const auto& write = std::get<WriteEntry>(reading.entries[0]);
    EXPECT_EQ(write.tool, "window");
    EXPECT_EQ(write.command, "window");
    EXPECT_EQ(FormatMacAddress(write.mac), "00-1A-2B-3C-4D-07");
    EXPECT_EQ(write.interfaces, (std::vector<std::string>{"lab0", "lab1"}));
    EXPECT_EQ(
        write.previous,
        (journal::IpParameters{{198, 18, 0, 50}, {255, 255, 255, 0}, {198, 18, 0, 1}, flag::Dhcp}));
    EXPECT_EQ(
        write.requested,
        (journal::IpParameters{
            {198, 18, 0, 60}, {255, 255, 0, 0}, {198, 18, 0, 254}, flag::Dhcp | flag::IpGleaning}));
    EXPECT_TRUE(write.runId.empty());
    EXPECT_TRUE(write.undoes.empty());
    const auto& outcome = std::get<OutcomeEntry>(reading.entries[1]);
    EXPECT_EQ(outcome.id, write.id);
    EXPECT_EQ(outcome.outcome, Outcome::Written);
    // The request that left is the one journalled.
    EXPECT_EQ(journal::SavedParameters([&] {
                  ConfigDatagram sent{};
                  std::copy(fake.sent[0].bytes.begin(), fake.sent[0].bytes.end(), sent.begin());
                  return sent;
              }()),
              write.requested);
}

// Two writes in a row with no search between them: the second one's previous values are what
// the first one wrote, so that an undo steps back one write at a time. What goes on the wire is
// the request the form built, each time.
TEST_F(WindowJournalTest, TwoWritesInARowJournalChainedPreviousValues) {
    EXPECT_THAT(TypeAndSave(), IsEmpty());
    Get<QLineEdit>("E_MyIP")->setText(QStringLiteral("198.18.0.61"));
    EXPECT_THAT(RunClosingBoxes([this] { Get<QPushButton>("Button6")->click(); }), IsEmpty());
    ASSERT_EQ(fake.sent.size(), 4u);  // each write once per interface

    const journal::Reading reading = Journal(JournalPath()).Read();
    ASSERT_EQ(reading.entries.size(), 4u);
    const auto& first = std::get<WriteEntry>(reading.entries[0]);
    const auto& second = std::get<WriteEntry>(reading.entries[2]);
    EXPECT_EQ(
        first.previous,
        (journal::IpParameters{{198, 18, 0, 50}, {255, 255, 255, 0}, {198, 18, 0, 1}, flag::Dhcp}));
    EXPECT_EQ(second.previous, first.requested);
    EXPECT_EQ(second.requested.ip, (Ipv4Address{198, 18, 0, 61}));
    // The bytes of each send are the form's request: the device's record under the Config
    // header, with the typed values; the chained previous values go to the journal only.
    for (std::size_t k = 0; k < 4; ++k) {
        ConfigDatagram sent{};
        std::copy(fake.sent[k].bytes.begin(), fake.sent[k].bytes.end(), sent.begin());
        ConfigDatagram expected = MakeConfigRequest(reply);
        WriteAddressAt(expected, field::SavedIp,
                       k < 2 ? Ipv4Address{198, 18, 0, 60} : Ipv4Address{198, 18, 0, 61});
        WriteAddressAt(expected, field::SavedMask, {255, 255, 0, 0});
        WriteAddressAt(expected, field::SavedGateway, {198, 18, 0, 254});
        expected[field::SavedFlags] = flag::Dhcp | flag::IpGleaning;
        EXPECT_EQ(sent, expected) << k;
    }
}

// A write onto an address another listed device holds, now or after its reboot, sends nothing,
// journals nothing, and says which device holds it.
TEST_F(WindowJournalTest, AWriteOntoAnAddressAnotherListedDeviceHoldsSendsNothing) {
    struct Case {
        const char* name;
        std::size_t offset;  // where the other device holds 198.18.0.60
        const char* text;
    };
    for (const Case& c :
         {Case{"now", field::CurrentIp, "Address 198.18.0.60 is held by device 00-1A-2B-3C-4D-08!"},
          Case{"after reboot", field::SavedIp,
               "Address 198.18.0.60 is held by device 00-1A-2B-3C-4D-08 after its reboot!"}}) {
        const ConfigDatagram other =
            FoundedReply({0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x08},
                         {{c.offset, 198}, {c.offset + 1, 18}, {c.offset + 3, 60}});
        QueueReplies({reply, other});
        Build();
        ForgetCalls();
        const std::vector<BoxSeen> boxes = TypeAndSave();
        ASSERT_EQ(boxes.size(), 1u) << c.name;
        EXPECT_EQ(boxes[0].title, QStringLiteral("Warning")) << c.name;
        EXPECT_EQ(boxes[0].icon, QMessageBox::Warning) << c.name;
        EXPECT_EQ(boxes[0].text.toStdString(), c.text);
        EXPECT_TRUE(fake.sent.empty()) << c.name;
        EXPECT_TRUE(Journal(JournalPath()).Read().entries.empty()) << c.name;
    }
}

TEST_F(WindowJournalTest, AWriteThatCannotBeSentIsJournalledAsNotSent) {
    fake.startupFails = true;
    const std::vector<BoxSeen> boxes = TypeAndSave();
    ASSERT_EQ(boxes.size(), 1u);  // the error box as before
    EXPECT_EQ(boxes[0].text, QStringLiteral("WinSock init failed."));
    EXPECT_TRUE(fake.sent.empty());

    const journal::Reading reading = Journal(JournalPath()).Read();
    ASSERT_EQ(reading.entries.size(), 2u);
    EXPECT_EQ(std::get<OutcomeEntry>(reading.entries[1]).outcome, Outcome::NotSent);
}

// The device answered on an interface that has gone since: nothing leaves, and the journal says
// so; the window shows nothing, as before.
TEST(WindowJournalVanishedInterfaceTest, AWriteThatFindsNoInterfaceIsJournalledAsNotSent) {
    QTemporaryDir state;
    const char* old = std::getenv("XDG_STATE_HOME");
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("XDG_STATE_HOME", state.path().toLocal8Bit().constData(), 1);
    WindowFixture fixture;
    fixture.fake.interfaces = {{FakePlatform::Ethernet("lab0", 2, {198, 18, 0, 2})}};
    fixture.fake.QueueDatagram(Bytes(FoundedReply({0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x08})), 0,
                               {{198, 18, 0, 10}, 5002}, 9);
    fixture.Build();
    fixture.ForgetCalls();
    fixture.Get<QLineEdit>("E_MyIP")->setText(QStringLiteral("198.18.0.61"));
    const std::vector<BoxSeen> boxes =
        RunClosingBoxes([&] { fixture.Get<QPushButton>("Button6")->click(); });
    const journal::Reading reading =
        Journal(state.path().toStdString() + "/kelvaro/journal.jsonl").Read();
    if (saved)
        ::setenv("XDG_STATE_HOME", saved->c_str(), 1);
    else
        ::unsetenv("XDG_STATE_HOME");

    EXPECT_THAT(boxes, IsEmpty());
    EXPECT_TRUE(fixture.fake.sent.empty());
    ASSERT_EQ(reading.entries.size(), 2u);
    EXPECT_THAT(std::get<WriteEntry>(reading.entries[0]).interfaces, IsEmpty());
    EXPECT_EQ(std::get<OutcomeEntry>(reading.entries[1]).outcome, Outcome::NotSent);
}

// The write goes ahead as it always did; the person, who sees no stderr, is warned in the
// window's own warning box that it cannot be undone.
TEST_F(WindowJournalTest, AJournalThatCannotBeWrittenDoesNotStopTheWriteAndIsWarnedOf) {
    // A symbolic link where the journal would be: refused, so nothing can be appended.
    const std::string folder = state.path().toStdString() + "/kelvaro";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::symlink("/dev/null", JournalPath().c_str()), 0);
    const std::set<QWidget*> before = TopLevelWidgets();

    ::testing::internal::CaptureStderr();
    const std::vector<BoxSeen> boxes = TypeAndSave();
    const std::string err = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(TopLevelWidgets(), before);
    EXPECT_EQ(fake.sent.size(), 2u);
    // One line of the program's own (the platform plugin may add its own on showing the box).
    std::size_t ownLines = 0;
    for (std::size_t at = 0; (at = err.find("kelvaro: ", at)) != std::string::npos; ++at)
        ++ownLines;
    EXPECT_EQ(ownLines, 1u) << err;
    EXPECT_THAT(err, HasSubstr(JournalPath()));
    EXPECT_THAT(err, HasSubstr("symbolic link"));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, QStringLiteral("Warning"));
    EXPECT_EQ(boxes[0].icon, QMessageBox::Warning);
    EXPECT_EQ(boxes[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_TRUE(boxes[0].owned);
    EXPECT_TRUE(boxes[0].text.startsWith(
        QStringLiteral("This write could not be journalled and so cannot be undone.")))
        << boxes[0].text.toStdString();
    EXPECT_TRUE(boxes[0].text.contains(QString::fromStdString(JournalPath())));
}

// A write that could not leave is no write: the error box alone, no warning about the journal.
TEST_F(WindowJournalTest, AnUnjournalledWriteThatIsNotSentShowsOnlyTheErrorBox) {
    const std::string folder = state.path().toStdString() + "/kelvaro";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::symlink("/dev/null", JournalPath().c_str()), 0);
    fake.startupFails = true;
    ::testing::internal::CaptureStderr();
    const std::vector<BoxSeen> boxes = TypeAndSave();
    ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, QStringLiteral("WinSock init failed."));
    EXPECT_TRUE(fake.sent.empty());
}

}  // namespace
}  // namespace kelvaro::testing
