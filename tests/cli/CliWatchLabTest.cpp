// kelvaro-cli watch in the lab: devices that power up late, are written by another process, fall
// silent, and one that floods every search with junk. Only the order of events is asserted.

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "CliLabSupport.h"

namespace kelvaro::lab {
namespace {

using namespace std::chrono_literals;

// A watch running beside the test, its JSON Lines events read as they come.
class Watch {
public:
    Watch() {
        process_.start(QString::fromStdString(LabVariable("KELVARO_CLI")),
                       // A short listen leaves the port free most of each second for the set
                       // that the test runs beside the watch.
                       {"watch", "--format", "jsonl", "--timeout", "300"});
        if (!process_.waitForStarted(10'000)) throw std::runtime_error("watch did not start");
    }
    ~Watch() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(10'000);
        }
    }

    // The events so far: "appeared", "changed after_reboot_ip", "disappeared", by MAC address.
    const std::map<std::string, std::vector<std::string>>& Events() {
        process_.waitForReadyRead(20);
        buffer_ += process_.readAllStandardOutput().toStdString();
        for (auto end = buffer_.find('\n'); end != std::string::npos; end = buffer_.find('\n')) {
            const QJsonObject event =
                QJsonDocument::fromJson(QByteArray::fromStdString(buffer_.substr(0, end))).object();
            buffer_.erase(0, end + 1);
            std::string text = event.value("event").toString().toStdString();
            for (const QString& key : event.value("changes").toObject().keys())
                text += " " + key.toStdString();
            events_[event.value("mac").toString().toStdString()].push_back(text);
        }
        return events_;
    }
    bool Saw(const std::string& mac, std::size_t count) {
        const auto& events = Events();
        const auto found = events.find(mac);
        return found != events.end() && found->second.size() >= count;
    }

    // SIGTERM, and the exit status.
    int Stop() {
        process_.terminate();
        if (!process_.waitForFinished(30'000)) return -1;
        Events();
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }
    std::string Errors() { return process_.readAllStandardError().toStdString(); }

private:
    QProcess process_;
    std::string buffer_;
    std::map<std::string, std::vector<std::string>> events_;
};

TEST(CliWatchLab, ReportsDevicesAppearingChangingAndDisappearingInOrder) {
    REQUIRE_LAB();
    Watch watch;
    // 0 powers up 1.5 s after it starts, is written from another process, then powered off;
    // 1 answers from its start and falls silent by itself 5 s later; 2 answers every search
    // twice, behind a near-Founded datagram and 10,000 datagrams of junk.
    const auto devices =
        StartDevices(3, {{0, {"--answer-after", "1500"}},
                         {1, {"--stop-after", "5000"}},
                         {2, {"--junk", "10000", "--malformed", "--answer-twice"}}});

    WaitUntil([&] { return watch.Saw(ShownMac(0), 1); }, 60s, "device 0 to appear");
    // The watch holds port 5002 while it listens: a set that finds it taken is run again. The
    // device's mask changes too (255.255.0.0 before).
    Outcome set;
    for (int attempt = 0; attempt < 100; ++attempt) {
        set = RunCli(
            {"set", MacText(0), "--ip", "198.18.0.90", "--mask", "255.255.255.0", "--no-verify"});
        if (set.status != 3) break;
    }
    ASSERT_EQ(set.status, 0) << set.err;
    WaitUntil([&] { return watch.Saw(ShownMac(0), 2); }, 60s, "device 0 to change");
    devices[0]->PowerOff();
    WaitUntil([&] { return watch.Saw(ShownMac(0), 3) && watch.Saw(ShownMac(1), 2); }, 60s,
              "devices 0 and 1 to disappear");
    EXPECT_EQ(watch.Stop(), 143);

    const auto events = watch.Events();
    std::map<std::string, std::vector<std::string>> expected = {
        {ShownMac(0), {"appeared", "changed after_reboot_ip after_reboot_mask", "disappeared"}},
        {ShownMac(1), {"appeared", "disappeared"}},
        {ShownMac(2), {"appeared"}}};
    EXPECT_EQ(events, expected) << watch.Errors();
}

}  // namespace
}  // namespace kelvaro::lab
