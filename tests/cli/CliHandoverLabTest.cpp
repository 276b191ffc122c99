// A watch and a write side by side in the lab: the watch hands UDP port 5002 to the write at
// once, says so, and reports the written device as changed; a watch killed during a hand-over
// leaves the port free and the write unharmed; a write killed during one gives the port back.
// The write's duration is measured and printed, never asserted.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <chrono>
#include <iostream>
#include <string>

#include "CliLabSupport.h"
#include "ConfigDatagram.h"
#include "PortHandover.h"

namespace kelvaro::lab {
namespace {

using namespace std::chrono_literals;

// A kelvaro-cli run beside the test, its output read as it comes.
class Beside {
public:
    explicit Beside(const std::vector<std::string>& words) {
        QStringList arguments;
        for (const std::string& word : words) arguments << QString::fromStdString(word);
        process_.start(QString::fromStdString(LabVariable("KELVARO_CLI")), arguments);
        if (!process_.waitForStarted(10'000)) throw std::runtime_error("kelvaro-cli did not start");
    }
    ~Beside() {
        if (Running()) {
            process_.kill();
            process_.waitForFinished(10'000);
        }
    }
    bool Running() const { return process_.state() != QProcess::NotRunning; }
    pid_t Pid() const { return static_cast<pid_t>(process_.processId()); }
    const std::string& Out() {
        process_.waitForReadyRead(20);
        out_ += process_.readAllStandardOutput().toStdString();
        err_ += process_.readAllStandardError().toStdString();
        return out_;
    }
    const std::string& Err() {
        Out();
        return err_;
    }
    bool ErrHas(const std::string& text) { return Err().find(text) != std::string::npos; }
    // A watch's "changed" event for `mac`.
    bool Changed(const std::string& mac) {
        for (std::size_t at = 0, end; (end = Out().find('\n', at)) != std::string::npos;
             at = end + 1) {
            const QJsonObject event =
                QJsonDocument::fromJson(QByteArray::fromStdString(out_.substr(at, end - at)))
                    .object();
            if (event.value("event").toString() == "changed" &&
                event.value("mac").toString().toStdString() == mac)
                return true;
        }
        return false;
    }
    void Kill() {
        process_.kill();
        process_.waitForFinished(10'000);
    }
    int Wait() {
        if (!process_.waitForFinished(120'000)) return -1;
        Out();
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }

private:
    QProcess process_;
    std::string out_, err_;
};

const std::vector<std::string> WatchWords = {"watch", "--format", "jsonl"};

std::string HandedTo(const Beside& run) {
    return "paused: UDP port 5002 handed to kelvaro-cli (pid " + std::to_string(run.Pid()) + ")";
}

// Until the watch holds the port for a search: it is running and searching.
void WaitForWatchSearch(Beside& watch) {
    WaitUntil(
        [&] {
            const PortHolder holder = FindUdpPortHolder(ConfigPort);
            return holder.process.pid == watch.Pid();
        },
        60s, "the watch to search");
}

TEST(CliHandoverLab, AWriteBesideAWatchIsHandedThePortAtOnce) {
    REQUIRE_LAB();
    const auto devices = StartDevices(1);
    // The same write without a watch, for comparison.
    const auto timed = [](const std::string& ip, const char* what) {
        const auto started = std::chrono::steady_clock::now();
        Outcome set = RunCli({"set", MacText(0), "--ip", ip, "--mask", "255.255.255.0"});
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started);
        std::cout << "measured: a verified set " << what << " took " << took.count() << " ms\n";
        return set;
    };
    const Outcome alone = timed("198.18.0.93", "alone");
    ASSERT_EQ(alone.status, 0) << alone.err;
    Beside watch(WatchWords);
    WaitUntil([&] { return watch.Out().find("appeared") != std::string::npos; }, 60s,
              "the device to appear");
    WaitForWatchSearch(watch);
    const Outcome set = timed("198.18.0.91", "beside a running watch");
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(set.err.find("waiting up to"), std::string::npos) << set.err;
    WaitUntil([&] { return watch.Changed(ShownMac(0)); }, 60s, "the watch to report the change");
    EXPECT_TRUE(watch.Running());
    EXPECT_TRUE(watch.ErrHas("paused: UDP port 5002 handed to kelvaro-cli (pid ")) << watch.Err();
    WaitUntil([&] { return watch.ErrHas("resumed after "); }, 60s, "the watch to resume");
}

TEST(CliHandoverLab, AWatchKilledDuringAHandoverLeavesThePortFree) {
    REQUIRE_LAB();
    const auto devices = StartDevices(1);
    auto watch = std::make_unique<Beside>(WatchWords);
    WaitForWatchSearch(*watch);
    Beside set({"set", MacText(0), "--ip", "198.18.0.92", "--mask", "255.255.255.0"});
    WaitUntil([&] { return watch->ErrHas(HandedTo(set)); }, 60s, "the watch to hand over");
    watch->Kill();
    EXPECT_EQ(set.Wait(), 0) << set.Err();
    EXPECT_FALSE(FindUdpPortHolder(ConfigPort).found);
    const Outcome search = RunCli({"search", "--wait-port", "0", "--format", "csv"});
    EXPECT_EQ(search.status, 0) << search.err;
}

TEST(CliHandoverLab, AWriteKilledDuringAHandoverGivesThePortBack) {
    REQUIRE_LAB();
    const auto devices = StartDevices(1);
    Beside watch(WatchWords);
    WaitForWatchSearch(watch);
    // A long listen keeps the write searching while it is killed.
    Beside set({"search", "--timeout", "60s"});
    WaitUntil([&] { return watch.ErrHas(HandedTo(set)); }, 60s, "the watch to hand over");
    set.Kill();
    WaitUntil([&] { return watch.ErrHas("resumed after "); }, 60s, "the watch to resume");
    WaitForWatchSearch(watch);
    EXPECT_TRUE(watch.Running());
}

TEST(CliHandoverLab, APortHeldByAnotherProgramIsNamedWithItsProcess) {
    REQUIRE_LAB();
    // This test holds the port itself, as any other program might.
    const int held = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(held, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(ConfigPort);
    ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    const std::string holder =
        ProcessCommand(::getpid()) + " (pid " + std::to_string(::getpid()) + ")";
    const Outcome set = RunCli({"set", MacText(0), "--ip", "198.18.0.94", "--mask", "255.255.255.0",
                                "--wait-port", "200ms"});
    ::close(held);
    EXPECT_EQ(set.status, 3);
    EXPECT_NE(set.err.find("UDP port 5002 is in use (by " + holder + "); waiting up to 1 s"),
              std::string::npos)
        << set.err;
    EXPECT_NE(set.err.find("It is held by " + holder + "; nothing was sent."), std::string::npos)
        << set.err;
}

}  // namespace
}  // namespace kelvaro::lab
