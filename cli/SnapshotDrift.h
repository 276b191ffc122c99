#pragma once

// How a site found now differs from what was expected of it (a snapshot, or a plan): devices
// gone, devices new, and each changed field as before -> after. Pure: no search, no file.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Plan.h"
#include "Snapshot.h"

namespace kelvaro::cli {

// One device expected: its MAC address, the interface it answered through (empty: any), the
// fields to compare as (key, text) in the snapshot's keys, and the line of a plan's row.
struct Expected {
    MacAddress mac{};
    std::string interface;
    std::vector<std::pair<std::string, std::string>> fields;
    int line = 0;
};

// Every field a snapshot keeps but the MAC address (the interface included).
std::vector<Expected> ExpectedFromSnapshot(const Snapshot& snapshot);
// What a plan's rows ask: the after-reboot address and mask, the gateway and the switches when
// a row names them, the interface when a row names one.
std::vector<Expected> ExpectedFromPlan(const Plan& plan);

enum class DriftKind { Gone, New, Changed };
const char* DriftKindName(DriftKind kind);  // "gone", "new", "changed"

struct FieldChange {
    std::string key;
    std::string before;  // empty: none
    std::string after;
    bool operator==(const FieldChange&) const = default;
};

struct DeviceDrift {
    DriftKind kind = DriftKind::Changed;
    MacAddress mac{};
    std::string interface;              // as expected (gone, changed) or found (new)
    int line = 0;                       // the plan's row, when there is one
    std::vector<FieldChange> changes;   // changed only, in the fields' order
    std::optional<SnapshotDevice> now;  // as found (new, changed)
};

struct Drift {
    std::vector<DeviceDrift> devices;  // by MAC address, then interface
    std::size_t compared = 0;          // devices expected and found
};

// A device found matches an expected one by MAC address: on the interface expected when it
// answers there, else on any other one that no expected device took.
Drift CompareSite(const std::vector<Expected>& expected, const std::vector<SnapshotDevice>& now);

}  // namespace kelvaro::cli
