#pragma once

// What kelvaro-cli watch reports: devices that appear, change and disappear between searches.
// The comparison is a pure function of what was known before and what one search found, so
// that every case can be played without a network.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "DeviceRows.h"

namespace kelvaro::cli {

// A device is gone once it has been missing from this many searches in a row.
constexpr int MissedSearchesUntilGone = 3;

// The fields whose change is reported: the values in use and those after the next reboot.
extern const std::vector<const char*> WatchedFieldKeys;

// One device is its MAC address on one interface: the same MAC address on two segments is two
// devices (the search flags them as duplicates).
using WatchKey = std::pair<MacAddress, std::string>;

struct WatchedDevice {
    DeviceRow row;   // as last seen
    int missed = 0;  // searches in a row that did not find it
};

struct WatchState {
    std::map<WatchKey, WatchedDevice> devices;
};

enum class WatchEventKind { Appeared, Changed, Disappeared };
const char* WatchEventName(WatchEventKind kind);  // "appeared", "changed", "disappeared"

struct WatchChange {
    const char* key;  // one of WatchedFieldKeys
    FieldValue before;
    FieldValue after;
};

struct WatchEvent {
    WatchEventKind kind;
    DeviceRow row;                     // as now seen; as last seen for Disappeared
    std::vector<WatchChange> changes;  // Changed only, in WatchedFieldKeys order
};

struct WatchStep {
    WatchState state;
    std::vector<WatchEvent> events;
};

// The state after one more search, and what happened in it: each found device that was not
// known appeared; each known one whose watched fields differ changed; each known one missing
// from `MissedSearchesUntilGone` searches in a row disappeared. Events come in the order of
// `found` (a device that answers twice counts once), then the disappeared in MAC order. A
// search that may have missed replies (`complete` false: replies dropped beyond the limit, or
// no request could leave) reports what it found but counts no device missing.
WatchStep NextWatchStep(const WatchState& before, const std::vector<DeviceRow>& found,
                        bool complete);

// One event as a line for people, after `time` ("14:03:07"): the event, the MAC address, the
// interface, then the values (appeared), each change as "key before -> after" (changed), or
// nothing more (disappeared). No value reads "-", an empty one "none".
// `arrow` stands between a changed field's value before and after.
std::string WatchEventLine(const WatchEvent& event, const std::string& time,
                           const std::string& arrow = " -> ");
// One event as a JSON Lines record: time, event, mac, interface, changes (changed only: each
// key with its before and after), device (every search field, as last seen).
Record WatchEventRecord(const WatchEvent& event, const std::string& time);

}  // namespace kelvaro::cli
