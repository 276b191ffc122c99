// A dead device replaced in the lab: refused while the old unit still answers, with nothing
// sent; once it is gone the new unit is written with the old one's values from the snapshot and
// verified, the journal names the unit it replaces, and an undo gives the new unit its own
// values back.

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QtGlobal>
#include <string>
#include <vector>

#include "CliLabSupport.h"
#include "DeviceRecord.h"

namespace kelvaro::lab {
namespace {

std::string AfterRebootIp(const ConfigDatagram& request) {
    return FormatAddress(DeviceRecord(request).AfterRebootIp());
}

TEST(CliReplaceLab, TheNewUnitTakesTheGoneOnesValuesAndAnUndoGivesItsOwnBack) {
    REQUIRE_LAB();
    QTemporaryDir state;
    ASSERT_TRUE(state.isValid());
    qputenv("XDG_STATE_HOME", state.path().toLocal8Bit());
    // Device 0 is the old unit, device 1 the new one at its own (factory) values.
    auto devices = StartDevices(2);
    const Outcome taken = RunCli({"snapshot", "site"});
    ASSERT_EQ(taken.status, 0) << taken.err;

    // The old unit answers: two devices would end on one address.
    const Outcome refused = RunCli({"replace", MacText(0), MacText(1)});
    EXPECT_EQ(refused.status, 2) << refused.out << refused.err;
    EXPECT_NE(refused.err.find("still answers"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("nothing was sent"), std::string::npos) << refused.err;
    EXPECT_TRUE(devices[0]->RecordedRequests().empty());
    EXPECT_TRUE(devices[1]->RecordedRequests().empty());

    devices[0].reset();
    const Outcome dry = RunCli({"replace", MacText(0), MacText(1), "--dry-run"});
    EXPECT_EQ(dry.status, 0) << dry.out << dry.err;
    EXPECT_NE(dry.out.find("would write: " + ShownMac(1)), std::string::npos) << dry.out;
    EXPECT_NE(dry.out.find("\n  before: " + SavedIp(1) + "/16"), std::string::npos) << dry.out;
    EXPECT_NE(dry.out.find("\n  after:  " + SavedIp(0) + "/16"), std::string::npos) << dry.out;
    EXPECT_NE(dry.out.find("\n  values from: snapshot site, "), std::string::npos) << dry.out;
    EXPECT_TRUE(devices[1]->RecordedRequests().empty());

    const Outcome replaced = RunCli({"replace", MacText(0), MacText(1)});
    EXPECT_EQ(replaced.status, 0) << replaced.out << replaced.err;
    EXPECT_NE(
        replaced.out.find("verified: " + ShownMac(1) + " replaces " + ShownMac(0) + " (1 write)"),
        std::string::npos)
        << replaced.out;
    auto requests = devices[1]->RecordedRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(AfterRebootIp(requests[0]), SavedIp(0));

    QFile journal(state.path() + "/kelvaro/journal.jsonl");
    ASSERT_TRUE(journal.open(QIODevice::ReadOnly));
    const std::string entries = journal.readAll().toStdString();
    EXPECT_NE(entries.find("\"replaces\":\"" + ShownMac(0) + "\""), std::string::npos) << entries;

    const Outcome undone = RunCli({"undo", "--last"});
    EXPECT_EQ(undone.status, 0) << undone.out << undone.err;
    requests = devices[1]->RecordedRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(AfterRebootIp(requests[1]), SavedIp(1));
    qunsetenv("XDG_STATE_HOME");
}

}  // namespace
}  // namespace kelvaro::lab
