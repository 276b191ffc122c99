/*
 * Checks the snapshot file format and the commands built on it. ReadSnapshot and WriteSnapshot
 * must turn the sample text Good into a snapshot and back byte for byte, ReadPlan must take the
 * same text as a plan of its after-reboot values, and damaged variants of Good must be refused at
 * the right line. CompareSite is checked against expectations built from a snapshot and from a
 * plan. SnapshotCommandTest then runs the CLI over FakePlatform, one Run per command, keeping
 * files in a temporary state folder that the Runs of one test share.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Commands.h"
#include "FakePlatform.h"
#include "FoundedBuilder.h"
#include "Plan.h"
#include "Snapshot.h"
#include "SnapshotDrift.h"

namespace kelvaro::cli {
namespace {

using testing::FakePlatform;

// Sixteen columns: MAC, interface, firmware and write protection, then the current address and
// switches, then the after-reboot address and switches.
const std::string Header =
    "mac,interface,firmware,write_protected,current_ip,current_mask,current_gateway,"
    "dhcp_current,auto_ip_current,ip_gleaning_current,after_reboot_ip,after_reboot_mask,"
    "after_reboot_gateway,dhcp,autoip,ip_gleaning\n";
const std::string RowA =
    "00-1A-2B-3C-4D-01,lab0,3.7,false,198.18.0.50,255.255.255.0,198.18.0.1,off,,on,"
    "198.18.0.51,255.255.255.0,198.18.0.1,on,,off\n";
const std::string RowB =
    "00-1A-2B-3C-4D-02,lab0,\"3,7\",true,198.18.0.60,255.255.255.0,198.18.0.1,,,,"
    "198.18.0.60,255.255.255.0,198.18.0.1,,,\n";
const std::string Top = "# kelvaro-snapshot 1\n# time: 2026-12-18T02:30:00.000Z\n# host: bench\n";
const std::string Good = Top + "# interfaces: lab0\n" + Header + RowA + RowB + "# end: 2 devices\n";

TEST(SnapshotTest, ReadsWhatItWritesAndWritesWhatItReads) {
    SnapshotError error;
    const auto snapshot = ReadSnapshot(Good, &error);
    ASSERT_TRUE(snapshot) << error.line << ": " << error.text;
    EXPECT_EQ(snapshot->host, "bench");
    EXPECT_EQ(snapshot->interfaces, std::vector<std::string>{"lab0"});
    ASSERT_EQ(snapshot->devices.size(), 2u);
    const SnapshotDevice& a = snapshot->devices[0];
    EXPECT_EQ(a.dhcpCurrent, false);
    EXPECT_EQ(a.autoIpCurrent, std::nullopt);
    EXPECT_EQ(a.dhcp, true);
    EXPECT_EQ(FormatAddress(a.ip), "198.18.0.51");
    EXPECT_EQ(snapshot->devices[1].firmware, "3,7");
    EXPECT_TRUE(snapshot->devices[1].writeProtected);
    // Writing what was read must give Good back byte for byte, the quoting of "3,7" included.
    EXPECT_EQ(WriteSnapshot(*snapshot), Good);
}

// apply takes a snapshot as its plan: the after-reboot values, the interface and the switches
// the device has; the end line is a comment to it.
TEST(SnapshotTest, IsAPlanOfTheAfterRebootValues) {
    const Plan plan = ReadPlan(Good, false);
    ASSERT_TRUE(plan.problems.empty()) << plan.problems.front().line << plan.problems.front().text;
    ASSERT_EQ(plan.rows.size(), 2u);
    EXPECT_EQ(FormatAddress(plan.rows[0].ip), "198.18.0.51");
    EXPECT_EQ(plan.rows[0].interface, "lab0");
    EXPECT_EQ(plan.rows[0].switches.change, flag::Dhcp | flag::IpGleaning);
    EXPECT_EQ(plan.rows[0].switches.on, flag::Dhcp);
    EXPECT_EQ(plan.rows[1].switches.change, 0);
    EXPECT_EQ(plan.rows[1].line, 7);
}

// One damaged file: the line at which ReadSnapshot must stop and a text its message must contain.
struct BadSnapshot {
    const char* name;
    std::string text;
    int line;
    const char* says;
};

class BadSnapshotTest : public ::testing::TestWithParam<BadSnapshot> {};

TEST_P(BadSnapshotTest, IsRefusedWithItsLine) {
    SnapshotError error;
    EXPECT_FALSE(ReadSnapshot(GetParam().text, &error));
    EXPECT_EQ(error.line, GetParam().line) << error.text;
    EXPECT_NE(error.text.find(GetParam().says), std::string::npos) << error.text;
}

// Only the first occurrence is replaced; from must be present, since a not-found position makes
// std::string::replace throw std::out_of_range.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Snapshots, BadSnapshotTest,
    ::testing::Values(
        BadSnapshot{"Empty", "", 1, "not a snapshot"},
        BadSnapshot{"APlan", "mac,ip,mask\n00:1A:2B:3C:4D:01,198.18.0.5,255.255.255.0\n", 1,
                    "not a snapshot"},
        BadSnapshot{"NewerFormat", Replaced(Good, "snapshot 1", "snapshot 2"), 1, "newer"},
        BadSnapshot{"VersionNotANumber", Replaced(Good, "snapshot 1", "snapshot 1x"), 1, "version"},
        BadSnapshot{"NoHost", Replaced(Good, "# host: bench\n", ""), 4, "host"},
        BadSnapshot{"MetadataWithoutColon", Replaced(Good, "# host: bench", "# host bench"), 3,
                    "KEY: VALUE"},
        BadSnapshot{"HeaderChanged", Replaced(Good, "firmware,", "firmwares,"), 5, "header"},
        BadSnapshot{"CutBeforeTheHeader", Top, 4, "truncated"},
        BadSnapshot{"CutInARow", Good.substr(0, Good.find(RowB) + 20), 7, "cells"},
        BadSnapshot{"CutBeforeTheEnd", Good.substr(0, Good.find("# end")), 8, "truncated"},
        BadSnapshot{"EndLineCut", Good.substr(0, Good.size() - 1), 8, "truncated"},
        BadSnapshot{"EndCountsOther", Replaced(Good, "end: 2", "end: 3"), 8, "counts 3"},
        BadSnapshot{"EndNotACount", Replaced(Good, "end: 2 devices", "end: two"), 8, "count"},
        BadSnapshot{"TextAfterTheEnd", Good + "00:1A:2B:3C:4D:03\n", 9, "after the end"},
        BadSnapshot{"BadMac", Replaced(Good, "00-1A-2B-3C-4D-02", "00-1A-2B-3C-4D"), 7, "MAC"},
        BadSnapshot{"BadAddress", Replaced(Good, "198.18.0.51", "198.18.0.510"), 6,
                    "after_reboot_ip"},
        BadSnapshot{"BadSwitch", Replaced(Good, ",on,,off", ",yes,,off"), 6, "dhcp 'yes'"},
        BadSnapshot{"BadProtection", Replaced(Good, "true", "maybe"), 7, "write_protected"},
        BadSnapshot{"QuoteNotClosed", Replaced(Good, "\"3,7\"", "\"3,7"), 7, "quoted"},
        BadSnapshot{"ControlCharacter",
                    Replaced(Good, "lab0,3.7",
                             "lab\x1b"
                             "0,3.7"),
                    6, "control"},
        BadSnapshot{"CarriageReturns",
                    Replaced(Good, RowA, RowA.substr(0, RowA.size() - 1) + "\r\n"), 6, "control"},
        BadSnapshot{"DeviceTwice", Replaced(Good, RowB, RowA), 7, "twice"}),
    [](const auto& info) { return std::string(info.param.name); });

// The good names, of letters, digits, dots, dashes and underscores, pass. An empty name, a slash,
// a leading dot or dash, "..", whitespace or 101 characters each give a problem, and so does
// "a..b".
TEST(SnapshotTest, ANameIsNeverAPath) {
    for (const char* good : {"site", "before-commissioning", "2026.12.18_a", "A1"})
        EXPECT_EQ(SnapshotNameProblem(good), "") << good;
    for (const std::string& bad :
         std::vector<std::string>{"", "../site", "a/b", "/etc/passwd", ".hidden", "-rf", "a..b",
                                  "..", "with space", "tab\t", std::string(101, 'a')})
        EXPECT_NE(SnapshotNameProblem(bad), "") << bad;
}

// The MAC ends in last; ip must be a valid address, since the result of ParseAddress is
// dereferenced.
SnapshotDevice Device(std::uint8_t last, const char* interface, const char* ip) {
    SnapshotDevice d;
    d.mac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, last};
    d.interface = interface;
    d.ip = *ParseAddress(ip);
    d.mask = {255, 255, 255, 0};
    return d;
}

// Device 4 is in before on lab0 and lab1 but now only on lab1, so lab1 is matched and unchanged
// while lab0 is gone. compared counts the 2 matched devices, 1 and 4 on lab1; only differing ones
// are listed. dhcp went from unknown, shown as "", to on.
TEST(SnapshotTest, DriftNamesTheDevicesGoneAndNewAndEachFieldChanged) {
    Snapshot before;
    before.devices = {Device(1, "lab0", "198.18.0.51"), Device(2, "lab0", "198.18.0.52"),
                      Device(4, "lab0", "198.18.0.54"), Device(4, "lab1", "198.18.0.54")};
    std::vector<SnapshotDevice> now = {Device(1, "lab0", "198.18.0.61"),
                                       Device(3, "lab0", "198.18.0.53"),
                                       Device(4, "lab1", "198.18.0.54")};
    now[0].dhcp = true;
    const Drift drift = CompareSite(ExpectedFromSnapshot(before), now);
    ASSERT_EQ(drift.devices.size(), 4u);
    EXPECT_EQ(drift.compared, 2u);
    EXPECT_EQ(drift.devices[0].kind, DriftKind::Changed);
    EXPECT_EQ(drift.devices[0].changes,
              (std::vector<FieldChange>{{"after_reboot_ip", "198.18.0.51", "198.18.0.61"},
                                        {"dhcp", "", "on"}}));
    EXPECT_EQ(drift.devices[1].kind, DriftKind::Gone);
    EXPECT_EQ(drift.devices[1].mac[5], 2);
    EXPECT_EQ(drift.devices[2].kind, DriftKind::New);
    EXPECT_EQ(drift.devices[2].mac[5], 3);
    // One MAC address on two interfaces: the one still there is matched by its interface.
    EXPECT_EQ(drift.devices[3].kind, DriftKind::Gone);
    EXPECT_EQ(drift.devices[3].interface, "lab0");
}

TEST(SnapshotTest, DriftFromAPlanComparesOnlyWhatItsRowsAsk) {
    const Plan plan = ReadPlan(
        "mac,ip,mask,dhcp\n00:1A:2B:3C:4D:01,198.18.0.51,255.255.255.0,\n"
        "00:1A:2B:3C:4D:02,198.18.0.62,255.255.255.0,off\n",
        false);
    ASSERT_TRUE(plan.problems.empty());
    SnapshotDevice a = Device(1, "lab0", "198.18.0.51");
    a.gateway = {198, 18, 0, 99};  // no gateway column: not compared
    a.dhcp = true;                 // an empty cell: not compared
    const Drift drift = CompareSite(ExpectedFromPlan(plan), {a, Device(2, "lab0", "198.18.0.52")});
    ASSERT_EQ(drift.devices.size(), 1u);
    EXPECT_EQ(drift.devices[0].line, 3);
    EXPECT_EQ(drift.devices[0].changes,
              (std::vector<FieldChange>{{"after_reboot_ip", "198.18.0.62", "198.18.0.52"},
                                        {"dhcp", "off", ""}}));
}

// kelvaro-cli snapshot and diff on the fake socket layer.
class SnapshotCommandTest : public ::testing::Test {
protected:
    // State goes to a fresh temporary folder, so snapshots kept by one Run are seen by the next
    // and none reach the user's own state.
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        qputenv("XDG_STATE_HOME", (folder_.path() + "/state").toLocal8Bit());
    }
    void TearDown() override { qunsetenv("XDG_STATE_HOME"); }

    struct Outcome {
        int status;
        std::string out;
        std::string err;
    };
    // Each address becomes one discovered device whose MAC ends in its index plus one and whose
    // saved and current IP are that address; the arguments begin with the program name, as argv
    // would.
    Outcome Run(const std::vector<std::string>& words, const std::vector<Ipv4Address>& devices) {
        FakePlatform fake;
        for (std::size_t i = 0; i < devices.size(); ++i)
            fake.QueueDatagram(testing::Founded()
                                   .Mac({0x00, 0x1A, 0x2B, 0x3C, 0x4D, std::uint8_t(i + 1)})
                                   .SavedIp(FormatAddress(devices[i]))
                                   .SavedMask("255.255.255.0")
                                   .CurrentIp(FormatAddress(devices[i]))
                                   .CurrentMask("255.255.255.0")
                                   .Datagram(),
                               10);
        QStringList arguments{"kelvaro-cli"};
        for (const std::string& word : words) arguments << QString::fromStdString(word);
        std::ostringstream out, err;
        const Console console{out, err, false};
        const int status = RunCli(arguments, fake.platform, console);
        return {status, out.str(), err.str()};
    }
    std::string Path(const char* name) const { return (folder_.path() + "/" + name).toStdString(); }
    static void Write(const std::string& path, const std::string& text) {
        // Binary mode writes the text byte for byte, with no newline translation.
        std::ofstream(path, std::ios::binary) << text;
    }

    QTemporaryDir folder_;
};

const Ipv4Address A{198, 18, 0, 51}, B{198, 18, 0, 52}, Moved{198, 18, 0, 61};

// The kept snapshot lands under the state folder, and diff without a name compares against it.
// When B moves, the MAC ending in 02 shows both its current and after-reboot IP changed, with no
// interface, and diff exits ExitNothingFound; the JSON form reports same as false and the device
// gone.
TEST_F(SnapshotCommandTest, DiffOfTheSiteAsKeptIsEmptyAndNamesOneChangeWhenThereIsOne) {
    const Outcome taken = Run({"snapshot", "site", "--timeout", "300"}, {A, B});
    ASSERT_EQ(taken.status, ExitSuccess) << taken.err;
    EXPECT_EQ(taken.out, Path("state") + "/kelvaro/snapshots/site.csv\n");

    const Outcome same = Run({"diff", "--timeout", "300"}, {A, B});
    EXPECT_EQ(same.status, ExitSuccess) << same.err;
    EXPECT_EQ(same.out, "");

    const Outcome moved = Run({"diff", "site", "--timeout", "300"}, {A, Moved});
    EXPECT_EQ(moved.status, ExitNothingFound) << moved.err;
    EXPECT_EQ(moved.out,
              "DRIFT    MAC                INTERFACE  CHANGE\n"
              "changed  00-1A-2B-3C-4D-02  -          current_ip 198.18.0.52 -> 198.18.0.61\n"
              "changed  00-1A-2B-3C-4D-02  -          after_reboot_ip 198.18.0.52 -> "
              "198.18.0.61\n");

    const Outcome gone = Run({"diff", "site", "--timeout", "300", "--format", "json"}, {A});
    EXPECT_EQ(gone.status, ExitNothingFound) << gone.err;
    const QJsonObject report =
        QJsonDocument::fromJson(QByteArray::fromStdString(gone.out)).object();
    EXPECT_FALSE(report.value("same").toBool(true));
    ASSERT_EQ(report.value("devices").toArray().size(), 1);
    const QJsonObject device = report.value("devices").toArray().at(0).toObject();
    EXPECT_EQ(device.value("drift").toString(), "gone");
    EXPECT_EQ(device.value("mac").toString(), "00-1A-2B-3C-4D-02");
}

// The refused second run leaves the first snapshot in place: the list still shows one device. Each
// refused name appears in its error.
TEST_F(SnapshotCommandTest, ANamedSnapshotIsNeverReplacedAndAPathIsNoName) {
    ASSERT_EQ(Run({"snapshot", "site", "--timeout", "300"}, {A}).status, ExitSuccess);
    const Outcome again = Run({"snapshot", "site", "--timeout", "300"}, {B});
    EXPECT_EQ(again.status, ExitUsage);
    EXPECT_NE(again.err.find("exists"), std::string::npos) << again.err;
    for (const char* bad : {"../site", "a/b", ".site"}) {
        const Outcome refused = Run({"snapshot", bad}, {A});
        EXPECT_EQ(refused.status, ExitUsage) << bad;
        EXPECT_NE(refused.err.find(bad), std::string::npos) << refused.err;
    }
    const Outcome list = Run({"snapshot", "--list", "--format", "json"}, {});
    EXPECT_EQ(list.status, ExitSuccess);
    const QJsonArray kept = QJsonDocument::fromJson(QByteArray::fromStdString(list.out)).array();
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(kept.at(0).toObject().value("name").toString(), "site");
    EXPECT_EQ(kept.at(0).toObject().value("devices").toInt(), 1);
}

// A damaged snapshot is reported as path:line, as ReadSnapshot numbers it; a plan with problems on
// two rows reports both lines. With no snapshot kept or a missing file, diff exits ExitUsage.
TEST_F(SnapshotCommandTest, DiffOfTroubleExitsTwoWithTheLineAtFault) {
    const std::string damaged = Path("damaged.csv");
    Write(damaged, Good.substr(0, Good.find("# end")));
    const Outcome cut = Run({"diff", damaged, "--timeout", "300"}, {A});
    EXPECT_EQ(cut.status, ExitUsage);
    EXPECT_EQ(cut.err, "kelvaro-cli diff: " + damaged + ":8: truncated: the end line is missing\n");

    const std::string plan = Path("plan.csv");
    Write(plan, "mac,ip,mask\n00:1A:2B:3C:4D:01,198.18.0.0,255.255.255.0\nnot-a-mac,1,2\n");
    const Outcome problems = Run({"diff", plan, "--timeout", "300"}, {A});
    EXPECT_EQ(problems.status, ExitUsage);
    EXPECT_NE(problems.err.find(plan + ":2: "), std::string::npos) << problems.err;
    EXPECT_NE(problems.err.find(plan + ":3: "), std::string::npos) << problems.err;

    const Outcome none = Run({"diff", "--timeout", "300"}, {A});
    EXPECT_EQ(none.status, ExitUsage);
    EXPECT_NE(none.err.find("no snapshot"), std::string::npos) << none.err;

    const Outcome missing = Run({"diff", Path("nothing-here.csv")}, {A});
    EXPECT_EQ(missing.status, ExitUsage);
}

// A snapshot written with --output reads both as a snapshot and as a plan; a dry-run apply of it
// where B moved reports both would_write and unchanged.
TEST_F(SnapshotCommandTest, ASnapshotToAFileIsThePlanThatRestoresTheSite) {
    const std::string file = Path("site.csv");
    ASSERT_EQ(Run({"snapshot", "--output", file, "--timeout", "300"}, {A, B}).status, ExitSuccess);
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(ReadSnapshot(text));
    const Plan plan = ReadPlan(text, false);
    ASSERT_EQ(plan.rows.size(), 2u);
    EXPECT_EQ(plan.rows[1].ip, B);
    const Outcome dry = Run({"apply", file, "--dry-run", "--timeout", "300"}, {A, Moved});
    EXPECT_EQ(dry.status, ExitSuccess) << dry.err;
    EXPECT_NE(dry.out.find("would_write"), std::string::npos) << dry.out;
    EXPECT_NE(dry.out.find("unchanged"), std::string::npos) << dry.out;
}

}  // namespace
}  // namespace kelvaro::cli
