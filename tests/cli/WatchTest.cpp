// What kelvaro-cli watch reports between successive searches, played on rows made here.

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <string>
#include <vector>

#include "FoundedBuilder.h"
#include "Output.h"
#include "Watch.h"

namespace kelvaro::cli {
namespace {

// A device of the cases: the last byte of its MAC address, its interface, and what it reports.
struct Device {
    // Last byte of the MAC address; RowOf also uses it as the last byte of the sender's address,
    // so Device{0x51} answers from 198.18.0.81.
    std::uint8_t mac = 1;
    std::string interface = "lab0";
    const char* savedIp = "198.18.0.50";
    // Flags in use; a change here is reported under the key modes, as CurrentSwitchChanges shows
    // with Dhcp|AutoIp against 0.
    std::uint8_t currentFlags = 0;
    // The firmware minor and the sender port change the row without being reported as a change, as
    // OtherFieldsAreNoChange shows.
    std::uint8_t firmwareMinor = 0;
    std::uint16_t senderPort = 5002;
};

DeviceRow RowOf(const Device& d) {
    DeviceRow row;
    row.record = testing::Founded()
                     .Mac({0x00, 0x1A, 0x2B, 0x3C, 0x4D, d.mac})
                     .Firmware(2, d.firmwareMinor)
                     .Capabilities(capability::Dhcp | capability::AutoIp)
                     .CurrentFlags(d.currentFlags)
                     .SavedIp(d.savedIp)
                     .SavedMask("255.255.255.0")
                     .CurrentIp("198.18.0.50")
                     .CurrentMask("255.255.255.0")
                     .Record();
    row.interfaceName = d.interface;
    row.sender = {{198, 18, 0, d.mac}, d.senderPort};
    return row;
}

// One search: what it found, and whether it heard every reply.
struct Search {
    std::vector<Device> found;
    // False for a search that dropped replies or could not be sent. Such a search still reports
    // what it heard, but it adds no miss to any device.
    bool complete = true;
};

// Each event as "appeared 01@lab0", "changed 01@lab0 after_reboot_ip,modes", "disappeared ...".
std::string EventText(const WatchEvent& event) {
    // Two hex digits plus the terminator: byte 1 prints as "01" and byte 0x51 as "51".
    char mac[3];
    std::snprintf(mac, sizeof mac, "%02X", event.row.Mac()[5]);
    std::string text =
        std::string(WatchEventName(event.kind)) + " " + mac + "@" + event.row.interfaceName;
    // The first change key follows a space and each later one a comma, as in "changed 01@lab0
    // after_reboot_ip,modes".
    for (std::size_t i = 0; i < event.changes.size(); ++i)
        text += (i == 0 ? " " : ",") + std::string(event.changes[i].key);
    return text;
}

struct WatchCase {
    const char* name;
    std::vector<Search> searches;
    // One expected list per search; the test asserts there are as many lists as searches.
    std::vector<std::vector<std::string>> events;  // after each search
};

class WatchStepTest : public ::testing::TestWithParam<WatchCase> {};

TEST_P(WatchStepTest, ReportsEachEventOnceInOrder) {
    const WatchCase& c = GetParam();
    ASSERT_EQ(c.searches.size(), c.events.size());
    WatchState state;
    for (std::size_t i = 0; i < c.searches.size(); ++i) {
        std::vector<DeviceRow> rows;
        for (const Device& d : c.searches[i].found) rows.push_back(RowOf(d));
        // Takes the previous state, this search's rows and its completeness, and returns the
        // events together with the state for the next call.
        const WatchStep step = NextWatchStep(state, rows, c.searches[i].complete);
        std::vector<std::string> events;
        for (const WatchEvent& event : step.events) events.push_back(EventText(event));
        EXPECT_EQ(events, c.events[i]) << "after search " << i + 1;
        // Carrying the returned state forward lets later searches compare against earlier ones;
        // without it every search would report its devices as appeared.
        state = step.state;
    }
}

const Device A{1};
const Device B{2};
// Takes the device by value, so A itself is untouched, and changes only the after-reboot address.
Device With(Device d, const char* savedIp) {
    d.savedIp = savedIp;
    return d;
}

// Three complete misses make a device disappear: A is absent from searches 2 to 4 and goes on the
// fourth. A return after two misses resets the count, so misses 5 and 6 later say nothing. The
// incomplete searches 2 to 4 add no miss, so both devices go only at search 7. Devices are keyed
// by MAC and interface together.
INSTANTIATE_TEST_SUITE_P(
    Cases, WatchStepTest,
    ::testing::Values(
        WatchCase{"FirstSearchMakesEveryDeviceAppear",
                  {{{A, B}}},
                  {{"appeared 01@lab0", "appeared 02@lab0"}}},
        WatchCase{"SteadyDevicesSayNothing", {{{A}}, {{A}}, {{A}}}, {{"appeared 01@lab0"}, {}, {}}},
        WatchCase{"AfterRebootAddressChanges",
                  {{{A}}, {{With(A, "198.18.0.60")}}, {{With(A, "198.18.0.60")}}},
                  {{"appeared 01@lab0"}, {"changed 01@lab0 after_reboot_ip"}, {}}},
        WatchCase{"CurrentSwitchChanges",
                  {{{A}}, {{Device{1, "lab0", "198.18.0.50", flag::Dhcp | flag::AutoIp}}}},
                  {{"appeared 01@lab0"}, {"changed 01@lab0 modes"}}},
        // Only the values in use and after reboot count; the firmware and the sender's port
        // are no device's settings.
        WatchCase{"OtherFieldsAreNoChange",
                  {{{A}}, {{Device{1, "lab0", "198.18.0.50", 0, 9, 40000}}}},
                  {{"appeared 01@lab0"}, {}}},
        WatchCase{"GoneAfterThreeMissedSearches",
                  {{{A, B}}, {{B}}, {{B}}, {{B}}, {{B}}},
                  {{"appeared 01@lab0", "appeared 02@lab0"}, {}, {}, {"disappeared 01@lab0"}, {}}},
        WatchCase{"BackBeforeTheThirdMissIsNoEvent",
                  {{{A}}, {{}}, {{}}, {{A}}, {{}}, {{}}, {{A}}},
                  {{"appeared 01@lab0"}, {}, {}, {}, {}, {}, {}}},
        WatchCase{"BackAfterItWasGoneAppearsAgain",
                  {{{A}}, {{}}, {{}}, {{}}, {{A}}},
                  {{"appeared 01@lab0"}, {}, {}, {"disappeared 01@lab0"}, {"appeared 01@lab0"}}},
        // A device that takes another MAC address is a new device at once; the old address
        // is gone three searches later.
        WatchCase{"NewMacAddressAppearsAndTheOldOneGoes",
                  {{{A}}, {{Device{0x51}}}, {{Device{0x51}}}, {{Device{0x51}}}},
                  {{"appeared 01@lab0"}, {"appeared 51@lab0"}, {}, {"disappeared 01@lab0"}}},
        // A search that dropped replies or could not be sent counts nobody missing, but what
        // it did hear still counts.
        WatchCase{"IncompleteSearchesCountNobodyMissing",
                  {{{A, B}},
                   {{B}, false},
                   {{With(B, "198.18.0.61")}, false},
                   {{}, false},
                   {{}},
                   {{}},
                   {{}}},
                  {{"appeared 01@lab0", "appeared 02@lab0"},
                   {},
                   {"changed 02@lab0 after_reboot_ip"},
                   {},
                   {},
                   {},
                   {"disappeared 01@lab0", "disappeared 02@lab0"}}},
        WatchCase{"TwoAnswersToOneSearchAreOneDevice",
                  {{{A, With(A, "198.18.0.99")}}, {{A}}},
                  {{"appeared 01@lab0"}, {}}},
        WatchCase{"OneMacOnTwoSegmentsIsTwoDevices",
                  {{{A, Device{1, "lab1"}}}, {{Device{1, "lab1"}}}, {{}}, {{}}},
                  {{"appeared 01@lab0", "appeared 01@lab1"}, {}, {}, {"disappeared 01@lab0"}}},
        WatchCase{"NothingFoundNothingSaid", {{{}}, {{}}}, {{}, {}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WatchEventTest, LinesSayWhatHappenedAndTheValues) {
    WatchState state;
    const WatchStep appeared = NextWatchStep(state, {RowOf(A)}, true);
    ASSERT_EQ(appeared.events.size(), 1u);
    EXPECT_EQ(WatchEventLine(appeared.events[0], "14:03:07"),
              "14:03:07  appeared  00-1A-2B-3C-4D-01  lab0  ip 198.18.0.50/24 gateway 0.0.0.0 "
              "modes none  after reboot: ip 198.18.0.50/24 gateway 0.0.0.0 modes none");

    // Two fields change at once, so the line lists both keys, each as before -> after, with
    // after_reboot_ip first and modes second.
    Device changed = With(A, "198.18.0.60");
    changed.currentFlags = flag::Dhcp;
    const WatchStep step = NextWatchStep(appeared.state, {RowOf(changed)}, true);
    ASSERT_EQ(step.events.size(), 1u);
    EXPECT_EQ(WatchEventLine(step.events[0], "14:03:08"),
              "14:03:08  changed  00-1A-2B-3C-4D-01  lab0  after_reboot_ip 198.18.0.50 -> "
              "198.18.0.60, modes none -> dhcp");

    WatchState gone = step.state;
    std::vector<WatchEvent> events;
    // Only the last step's events survive the loop, so the assertion below checks the event of the
    // final empty search, which the line words as 3 searches.
    for (int i = 0; i < MissedSearchesUntilGone; ++i) {
        WatchStep missed = NextWatchStep(gone, {}, true);
        gone = missed.state;
        events = missed.events;
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(WatchEventLine(events[0], "14:03:11"),
              "14:03:11  disappeared  00-1A-2B-3C-4D-01  lab0  not seen in 3 searches");
    // The disappeared event carries the row as last seen, with the after-reboot address from the
    // changed step.
    EXPECT_EQ(events[0].row.View().AfterRebootIp(), (Ipv4Address{198, 18, 0, 60}))
        << "as last seen";
}

TEST(WatchEventTest, JsonLinesCarryTheChangesAndTheDevice) {
    const WatchStep appeared = NextWatchStep({}, {RowOf(A)}, true);
    const WatchStep step = NextWatchStep(appeared.state, {RowOf(With(A, "198.18.0.60"))}, true);
    ASSERT_EQ(step.events.size(), 1u);
    const std::string line = JsonObject(WatchEventRecord(step.events[0], "2026-12-17T14:03:08Z"));
    QJsonParseError error;
    const QJsonObject event =
        QJsonDocument::fromJson(QByteArray::fromStdString(line), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << line;
    EXPECT_EQ(event.value("time").toString(), "2026-12-17T14:03:08Z");
    EXPECT_EQ(event.value("event").toString(), "changed");
    EXPECT_EQ(event.value("mac").toString(), "00-1A-2B-3C-4D-01");
    EXPECT_EQ(event.value("interface").toString(), "lab0");
    const QJsonObject changes = event.value("changes").toObject();
    // Only keys that changed appear under changes, each as an object with before and after values.
    EXPECT_EQ(changes.keys(), QStringList{"after_reboot_ip"});
    EXPECT_EQ(changes.value("after_reboot_ip").toObject().value("before").toString(),
              "198.18.0.50");
    EXPECT_EQ(changes.value("after_reboot_ip").toObject().value("after").toString(), "198.18.0.60");
    const QJsonObject device = event.value("device").toObject();
    EXPECT_EQ(device.value("after_reboot_ip").toString(), "198.18.0.60");
    // Flags 0 give an empty modes string here, where the text line says none.
    EXPECT_EQ(device.value("modes").toString(), "");
    // The device object holds exactly one member per entry of DeviceFieldKeys.
    EXPECT_EQ(device.keys().size(), static_cast<int>(DeviceFieldKeys.size()));

    const std::string first = JsonObject(WatchEventRecord(appeared.events[0], "t"));
    // An appeared event has no changes member at all, not an empty one.
    EXPECT_EQ(first.find("\"changes\""), std::string::npos) << first;
}

}  // namespace
}  // namespace kelvaro::cli
