// kelvaro-cli when the session around it goes away: a hang-up in the middle of a plan, a reader
// that closes the pipe after one row, a full disk, and a second run that finds port 5002 taken.
// Whatever ends the run, every journal entry keeps its outcome and every row is shown somewhere.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <fstream>
#include <set>
#include <string>
#include <variant>

#include "CliLabSupport.h"
#include "Journal.h"

namespace kelvaro::lab {
namespace {

// A plan of two devices where device 1 takes no write for a long while, so that the run is
// still at its retries when the test acts; the journal of its own.
class SessionLab : public ::testing::Test {
protected:
    void SetUp() override {
        if (!InLab()) GTEST_SKIP() << "outside the lab";
        ASSERT_TRUE(state_.isValid());
        devices_ = StartDevices(2, {{1, {"--ignore-first-writes", "100"}}});
        plan_ = state_.filePath("plan.csv").toStdString();
        std::ofstream(plan_) << "mac,ip,mask\n"
                             << MacText(0) << ",198.18.3.10,255.255.255.0\n"
                             << MacText(1) << ",198.18.3.11,255.255.255.0\n";
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_STATE_HOME", state_.filePath("state"));
        process_.setProcessEnvironment(environment);
    }

    void StartApply() {
        process_.start(
            QString::fromStdString(LabVariable("KELVARO_CLI")),
            {"apply", QString::fromStdString(plan_), "--format", "jsonl", "--retries", "10"});
        ASSERT_TRUE(process_.waitForStarted(10'000));
    }

    // Reads stdout until device 0's row is in: the run is then verifying device 1 again.
    QByteArray FirstRow() {
        QByteArray out;
        while (!out.contains('\n')) {
            if (!process_.waitForReadyRead(30'000)) break;
            out += process_.readAllStandardOutput();
        }
        return out;
    }

    // Every write the run journalled has its outcome after it.
    void ExpectEveryEntryHasItsOutcome(std::size_t writesAtLeast) {
        const journal::Reading reading =
            journal::Journal(state_.filePath("state/kelvaro/journal.jsonl").toStdString()).Read();
        EXPECT_TRUE(reading.warnings.empty());
        const auto records = journal::PairEntries(reading.entries);
        EXPECT_GE(records.size(), writesAtLeast);
        for (const journal::JournalRecord& record : records)
            EXPECT_TRUE(record.outcome.has_value()) << record.write.id << " has no outcome";
    }

    QTemporaryDir state_;
    std::vector<std::unique_ptr<LabDevice>> devices_;
    std::string plan_;
    QProcess process_;
};

// A dropped SSH session: the hang-up stops the run like SIGTERM does, with every row reported.
TEST_F(SessionLab, AHangUpMidApplyReportsEveryRowAndJournalsEveryOutcome) {
    StartApply();
    QByteArray out = FirstRow();
    ASSERT_TRUE(out.contains("\"result\": \"verified\"")) << out.toStdString();
    ASSERT_EQ(::kill(static_cast<pid_t>(process_.processId()), SIGHUP), 0);
    ASSERT_TRUE(process_.waitForFinished(30'000));
    out += process_.readAllStandardOutput();
    EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process_.exitCode(), 129) << process_.readAllStandardError().toStdString();
    const QList<QByteArray> lines = out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2) << out.toStdString();
    EXPECT_TRUE(lines[0].contains(QByteArray::fromStdString(ShownMac(0))));
    EXPECT_TRUE(lines[1].contains(QByteArray::fromStdString(ShownMac(1))));
    EXPECT_TRUE(lines[1].contains("\"result\": \"not_verified\"")) << lines[1].toStdString();
    ExpectEveryEntryHasItsOutcome(2);
}

// `apply --format jsonl | head -1`: the reader leaves after one row. The run stops, journals
// every outcome, puts the row it could not print on stderr, says why and exits 3.
TEST_F(SessionLab, AClosedPipeMidApplyStopsTheRunAndKeepsEveryRow) {
    process_.start("bash", {"-c",
                            "\"$0\" apply \"$1\" --format jsonl --retries 10 | head -1; "
                            "exit \"${PIPESTATUS[0]}\"",
                            QString::fromStdString(LabVariable("KELVARO_CLI")),
                            QString::fromStdString(plan_)});
    ASSERT_TRUE(process_.waitForStarted(10'000));
    ASSERT_TRUE(process_.waitForFinished(60'000));
    const std::string out = process_.readAllStandardOutput().toStdString();
    const std::string err = process_.readAllStandardError().toStdString();
    EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process_.exitCode(), 3) << err;
    EXPECT_EQ(Lines(out), 1) << out;
    EXPECT_NE(out.find(ShownMac(0)), std::string::npos) << out;
    EXPECT_NE(out.find("\"result\": \"verified\""), std::string::npos) << out;
    EXPECT_NE(err.find(plan_ + ":3: " + ShownMac(1) + ": not_verified"), std::string::npos) << err;
    EXPECT_NE(err.find("cannot write the results to standard output: Broken pipe"),
              std::string::npos)
        << err;
    ExpectEveryEntryHasItsOutcome(2);
}

// A second run that starts while port 5002 is held waits for it, says so, and then searches.
TEST(PortWaitLab, ASecondRunWaitsForThePortAndThenRuns) {
    REQUIRE_LAB();
    const auto devices = StartDevices(1);
    // The port held as another search holds it.
    const int holder = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(5002);
    ASSERT_EQ(::bind(holder, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    QProcess process;
    process.start(QString::fromStdString(LabVariable("KELVARO_CLI")),
                  {"search", "--format", "csv", "--fields", "mac", "--wait-port", "60"});
    ASSERT_TRUE(process.waitForStarted(10'000));
    process.setReadChannel(QProcess::StandardError);
    QByteArray err;
    while (!err.contains("waiting up to 60 s")) {
        if (!process.waitForReadyRead(30'000)) break;
        err += process.readAllStandardError();
    }
    EXPECT_TRUE(err.contains("UDP port 5002 is in use")) << err.toStdString();
    EXPECT_EQ(process.state(), QProcess::Running);
    ::close(holder);
    ASSERT_TRUE(process.waitForFinished(60'000));
    err += process.readAllStandardError();
    EXPECT_EQ(process.exitCode(), 0) << err.toStdString();
    EXPECT_NE(process.readAllStandardOutput().toStdString().find(ShownMac(0)), std::string::npos);
}

// Without a wait, a held port still fails at once, as it always did.
TEST(PortWaitLab, NoWaitFailsAtOnce) {
    REQUIRE_LAB();
    const int holder = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(5002);
    ASSERT_EQ(::bind(holder, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const Outcome run = RunCli({"search", "--wait-port", "0"});
    ::close(holder);
    EXPECT_EQ(run.status, 3);
    EXPECT_NE(run.err.find("UDP port 5002 is in use"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("waiting"), std::string::npos) << run.err;
}

// Results into a full disk: every command says so in the system's words and exits 3.
TEST(FullDiskLab, EveryCommandSaysNoSpaceLeft) {
    REQUIRE_LAB();
    const auto devices = StartDevices(1);
    QTemporaryDir folder;
    const std::string plan = folder.filePath("plan.csv").toStdString();
    std::ofstream(plan) << "mac,ip,mask\n" << MacText(0) << ",198.18.3.20,255.255.255.0\n";
    const std::vector<std::vector<std::string>> runs = {
        {"search"},
        {"search", "--format", "json"},
        {"ping", LabVariable("KELVARO_LAB_DEV1_IP"), "--count", "1"},
        {"apply", plan, "--dry-run"},
        {"apply", plan, "--dry-run", "--format", "csv"},
    };
    for (const auto& words : runs) {
        std::string line = "\"$0\"";
        for (std::size_t i = 0; i < words.size(); ++i)
            line += " \"$" + std::to_string(i + 1) + "\"";
        QStringList arguments = {"-c", QString::fromStdString(line + " > /dev/full"),
                                 QString::fromStdString(LabVariable("KELVARO_CLI"))};
        for (const std::string& word : words) arguments << QString::fromStdString(word);
        QProcess process;
        process.start("sh", arguments);
        ASSERT_TRUE(process.waitForFinished(60'000));
        const std::string err = process.readAllStandardError().toStdString();
        EXPECT_EQ(process.exitCode(), 3) << words.front() << ": " << err;
        EXPECT_NE(err.find("kelvaro-cli: cannot write the results to standard output: No space "
                           "left on device\n"),
                  std::string::npos)
            << words.front() << ": " << err;
    }
}

}  // namespace
}  // namespace kelvaro::lab
