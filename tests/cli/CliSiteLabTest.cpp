// A site's snapshot in the lab: taken, a device changed behind the tool's back (its simulator
// restarted with another after-reboot address, as a device set at its own panel), the drift
// named exactly, and the snapshot applied as a plan to restore it.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QtGlobal>
#include <sstream>
#include <string>
#include <vector>

#include "CliLabSupport.h"

namespace kelvaro::lab {
namespace {

std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

std::vector<std::string> Steady(int n) {
    return {"--current-ip", SavedIp(n),          "--current-mask",
            "255.255.0.0",  "--current-gateway", "198.18.0.1"};
}

TEST(CliSiteLab, DiffNamesTheDeviceChangedBehindItsBackAndApplyingTheSnapshotRestoresIt) {
    REQUIRE_LAB();
    QTemporaryDir state;
    ASSERT_TRUE(state.isValid());
    qputenv("XDG_STATE_HOME", state.path().toLocal8Bit());
    auto devices = StartDevices(3, {{0, Steady(0)}, {1, Steady(1)}, {2, Steady(2)}});

    const Outcome taken = RunCli({"snapshot", "site"});
    ASSERT_EQ(taken.status, 0) << taken.err;
    const std::string path = state.path().toStdString() + "/kelvaro/snapshots/site.csv";
    EXPECT_EQ(taken.out, path + "\n");
    const Outcome same = RunCli({"diff"});
    EXPECT_EQ(same.status, 0) << same.out << same.err;
    EXPECT_EQ(same.out, "");

    const std::string moved = "198.18.10.77";
    const std::string interface = devices[1]->HostInterface();
    devices[1].reset();
    std::vector<std::string> changed = Steady(1);
    changed.insert(changed.end(), {"--saved-ip", moved});
    devices[1] = std::make_unique<LabDevice>(1 + 1 % Namespaces(), Device(1, changed));

    const Outcome drift = RunCli({"diff", "site"});
    EXPECT_EQ(drift.status, 1) << drift.err;
    // The header, then one line: that device, that field.
    ASSERT_EQ(Lines(drift.out), 2) << drift.out;
    const std::string line = drift.out.substr(drift.out.find('\n') + 1);
    EXPECT_EQ(Words(line), (std::vector<std::string>{"changed", ShownMac(1), interface,
                                                     "after_reboot_ip", SavedIp(1), "->", moved}))
        << drift.out;

    const Outcome restored = RunCli({"apply", path, "--yes"});
    EXPECT_EQ(restored.status, 0) << restored.out << restored.err;
    EXPECT_NE(restored.out.find("verified"), std::string::npos) << restored.out;
    const Outcome after = RunCli({"diff", "site", "--format", "json"});
    EXPECT_EQ(after.status, 0) << after.out << after.err;
    EXPECT_NE(after.out.find("\"same\": true"), std::string::npos) << after.out;
    // Only the changed device was written.
    EXPECT_TRUE(devices[0]->RecordedRequests().empty());
    EXPECT_EQ(devices[1]->RecordedRequests().size(), 1u);
    EXPECT_TRUE(devices[2]->RecordedRequests().empty());
    qunsetenv("XDG_STATE_HOME");
}

}  // namespace
}  // namespace kelvaro::lab
