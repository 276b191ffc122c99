// The host's trail of writes, read from a unix datagram socket that the test owns in place of
// the system log.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "Commands.h"
#include "FakePlatform.h"
#include "FoundedBuilder.h"
#include "HostTrail.h"
#include "Journal.h"
#include "RunJournal.h"

namespace kelvaro::cli {
namespace {

using testing::FakePlatform;

// Each test gets a temporary folder and a unix datagram socket bound at folder/log, and the trail
// is pointed at that socket so that its lines can be read back with recv. TearDown puts the trail
// settings and the environment back for the next test.
class TrailTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        // XDG_STATE_HOME is pointed into the temporary folder, and QTemporaryDir removes that
        // folder when the fixture is destroyed.
        qputenv("XDG_STATE_HOME", (folder_.path() + "/state").toLocal8Bit());
        // An inherited KELVARO_SYSLOG would decide whether the trail is sent, so it is cleared
        // here; the second test sets it on purpose.
        qunsetenv("KELVARO_SYSLOG");
        socketPath_ = (folder_.path() + "/log").toStdString();
        socket_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(socket_, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // sun_path must hold the path and its terminating NUL, hence the strict less-than check
        // and the copy of size() + 1 bytes.
        ASSERT_LT(socketPath_.size(), sizeof address.sun_path);
        std::memcpy(address.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
        // Binding creates the socket file at socketPath_, so the trail's sends queue up here in
        // place of the system log.
        ASSERT_EQ(::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        journal::SetTrailSocket(socketPath_);
    }
    void TearDown() override {
        // These settings are changed through free functions rather than the fixture, so each one
        // is put back here. The second test turns the trail off with --no-syslog.
        journal::SetTrailSocket("");
        journal::SetTrailEnabled(true);
        qunsetenv("KELVARO_SYSLOG");
        qunsetenv("XDG_STATE_HOME");
        // socket_ is still -1 if socket() failed in SetUp, so only a real descriptor is closed.
        if (socket_ >= 0) ::close(socket_);
    }

    // A set of 198.18.0.50 to .60 that verifies, with extra words.
    int Set(const std::vector<std::string>& extra) {
        // The device answers the first search at .50 after 10 ms. It answers again at .60 at 1010
        // ms, inside the verification search, so the set ends verified.
        FakePlatform fake;
        const auto founded = [](const char* ip) {
            return testing::Founded()
                .Mac("00:1A:2B:3C:4D:01")
                .SavedIp(ip)
                .SavedMask("255.255.255.0")
                .SavedGateway("198.18.0.1")
                .Datagram();
        };
        fake.QueueDatagram(founded("198.18.0.50"), 10);
        fake.QueueDatagram(founded("198.18.0.60"), 1010);
        QStringList arguments{"kelvaro-cli", "set",    "00:1A:2B:3C:4D:01", "--ip",
                              "198.18.0.60", "--mask", "255.255.255.0"};
        for (const std::string& word : extra) arguments << QString::fromStdString(word);
        std::ostringstream out, err;
        const int status = RunCli(arguments, fake.platform, Console{out, err, false});
        // err must stay empty even when the trail cannot be reached, as in the third test.
        EXPECT_EQ(err.str(), "");
        return status;
    }

    // Every datagram waiting on the socket (the trail sends before the write returns).
    std::vector<std::string> Received() const {
        std::vector<std::string> lines;
        char buffer[4096];
        while (true) {
            // With MSG_DONTWAIT, recv returns -1 once the queue is empty instead of blocking. Each
            // datagram is one whole trail line.
            const ssize_t n = ::recv(socket_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n < 0) break;
            lines.emplace_back(buffer, static_cast<std::size_t>(n));
        }
        return lines;
    }

    std::size_t JournalOutcomes() const {
        // The journal is read back from its default path, and only outcome entries are counted,
        // whatever the trail settings were.
        const journal::Reading reading = journal::Journal(journal::Journal::DefaultPath()).Read();
        std::size_t outcomes = 0;
        for (const journal::Entry& e : reading.entries)
            outcomes += std::holds_alternative<journal::OutcomeEntry>(e) ? 1 : 0;
        return outcomes;
    }

    QTemporaryDir folder_;
    std::string socketPath_;
    int socket_ = -1;
};

TEST_F(TrailTest, AWriteLeavesOneLineWithWhoTheDeviceEachFieldAndTheOutcome) {
    ASSERT_EQ(Set({}), ExitSuccess);
    const std::vector<std::string> lines = Received();
    ASSERT_EQ(lines.size(), 1u);
    const std::string& line = lines.front();
    // As syslog(3) sends it: facility user, priority notice, the program's name and pid.
    const std::string tag = std::string("<13>") + program_invocation_short_name + "[" +
                            std::to_string(::getpid()) + "]: ";
    // An rfind at position 0 that returns 0 means the line starts with the tag.
    EXPECT_EQ(line.rfind(tag, 0), 0u) << line;
    const std::string body = line.substr(line.find("]: ") + 3);
    EXPECT_EQ(body.rfind("kelvaro_write outcome=verified user=", 0), 0u) << body;
    // Spaces on both sides of each pair make sure a match is a whole field. For example, the MAC
    // address is written with dashes, and the ip field reads old->new.
    for (const std::string& pair :
         {" uid=" + std::to_string(::geteuid()) + " ", std::string(" tool=cli command=set run=- "),
          std::string(" mac=00-1A-2B-3C-4D-01 ip=198.18.0.50->198.18.0.60 "),
          std::string(" mask=255.255.255.0->255.255.255.0 gateway=198.18.0.1->198.18.0.1 "),
          std::string(" flags=0x00->0x00 undoes=- detail=")})
        EXPECT_NE(body.find(pair), std::string::npos) << pair << " in " << body;
    // A newline inside the body would split the entry in the log.
    EXPECT_EQ(body.find('\n'), std::string::npos);
    EXPECT_EQ(JournalOutcomes(), 1u);
}

TEST_F(TrailTest, TurnedOffByTheOptionOrTheEnvironmentTheJournalStillKeepsTheWrite) {
    // --no-syslog turns the trail off, so it is switched back on before the environment values are
    // tried.
    ASSERT_EQ(Set({"--no-syslog"}), ExitSuccess);
    EXPECT_TRUE(Received().empty());
    journal::SetTrailEnabled(true);
    for (const char* off : {"0", "off"}) {
        qputenv("KELVARO_SYSLOG", off);
        ASSERT_EQ(Set({}), ExitSuccess);
        EXPECT_TRUE(Received().empty()) << off;
    }
    qputenv("KELVARO_SYSLOG", "1");
    ASSERT_EQ(Set({}), ExitSuccess);
    EXPECT_EQ(Received().size(), 1u);
    // Four successful sets in this test (one, plus the "0" and "off" runs, plus "1") leave four
    // outcomes, trailed or not.
    EXPECT_EQ(JournalOutcomes(), 4u);
}

// No one listens where the trail goes: the write and its journal entry stand.
TEST_F(TrailTest, ALogThatCannotBeReachedStopsNoWrite) {
    // Nothing is bound at the ".none" path, so the send has no receiver.
    journal::SetTrailSocket(socketPath_ + ".none");
    ASSERT_EQ(Set({}), ExitSuccess);
    EXPECT_EQ(JournalOutcomes(), 1u);
}

// The window journals through the same run journal: its outcomes reach the trail as its own.
TEST_F(TrailTest, TheWindowsOutcomesAreTrailedAsTheWindows) {
    journal::RunJournal run(journal::Journal::DefaultPath(), "window", "window");
    journal::PlannedSend send;
    send.device = testing::Founded().Mac("00:1A:2B:3C:4D:07").SavedIp("198.18.0.70").Record();
    send.request = testing::Founded().Mac("00:1A:2B:3C:4D:07").SavedIp("198.18.0.71").Record();
    const std::vector<journal::Begun> begun = run.Begin({send});
    ASSERT_EQ(begun.size(), 1u);
    // Begin records the planned write, but the trail sends nothing until Finish supplies the
    // outcome.
    EXPECT_TRUE(Received().empty());  // nothing before the outcome is known
    // Finish is given outcome Written with the detail "no verification". The detail holds a space,
    // so the line quotes it (checked below).
    run.Finish({{begun[0].id, {}, journal::Outcome::Written, std::nullopt, "no verification"}});
    const std::vector<std::string> lines = Received();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("kelvaro_write outcome=written "), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(" tool=window command=window run=- id=" + begun[0].id +
                            " mac=00-1A-2B-3C-4D-07 ip=198.18.0.70->198.18.0.71 "),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[0].find(" detail=\"no verification\""), std::string::npos) << lines[0];
}

// user "a=b" is quoted because '=' would split the pair, and "run 1" is quoted because of its
// space. The addresses were never set, so they show as 0.0.0.0.
TEST(TrailLineTest, QuotesWhatWouldSplitAPairAndCleansControls) {
    journal::WriteEntry write;
    write.id = "3f9c0a1b2c3d4e5f";
    write.tool = "window";
    write.command = "undo";
    write.runId = "run 1";
    write.user = "a=b";
    write.mac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    write.previous.flags = 0x01;
    write.requested.flags = 0x05;
    journal::OutcomeEntry outcome;
    outcome.id = write.id;
    outcome.outcome = journal::Outcome::NotVerified;
    outcome.detail = "said \"no\"\nthen \\";
    // 40 characters is exactly the fixed prefix up to and including "user=".
    EXPECT_EQ(journal::TrailLine(write, outcome).substr(0, 40),
              "kelvaro_write outcome=not_verified user=");
    const std::string line = journal::TrailLine(write, outcome);
    EXPECT_NE(line.find(" user=\"a=b\" "), std::string::npos) << line;
    EXPECT_NE(line.find(" tool=window command=undo run=\"run 1\" "), std::string::npos) << line;
    EXPECT_NE(line.find(" ip=0.0.0.0->0.0.0.0 "), std::string::npos) << line;
    EXPECT_NE(line.find(" flags=0x01->0x05 "), std::string::npos) << line;
    EXPECT_NE(line.find(" detail=\"said \\\"no\\\"?then \\\\\""), std::string::npos) << line;
}

}  // namespace
}  // namespace kelvaro::cli
