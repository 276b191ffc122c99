/*
 * Builds lists of expected devices from a stored snapshot or from a plan's rows, and compares them
 * with the devices found now. Each Expected holds (key, text) pairs in the snapshot's own field
 * keys, so CompareSite can look up the same key among the matched device's SnapshotFields and
 * report before -> after. Matching runs in two passes, interface first and then MAC address alone,
 * and each found device is taken at most once. Unmatched expected devices become gone, unmatched
 * found ones become new, and the list is then sorted by MAC address and interface.
 */
#include "SnapshotDrift.h"

#include <algorithm>
#include <tuple>

namespace kelvaro::cli {

std::vector<Expected> ExpectedFromSnapshot(const Snapshot& snapshot) {
    std::vector<Expected> expected;
    for (const SnapshotDevice& device : snapshot.devices) {
        Expected e{device.mac, device.interface, SnapshotFields(device), 0};
        e.fields.erase(e.fields.begin());  // the MAC address is the key
        expected.push_back(std::move(e));
    }
    return expected;
}

std::vector<Expected> ExpectedFromPlan(const Plan& plan) {
    std::vector<Expected> expected;
    for (const PlanRow& row : plan.rows) {
        Expected e{row.mac, row.interface, {}, row.line};
        // An empty interface adds no field, so the interface the device answers on is then not
        // compared.
        if (!row.interface.empty()) e.fields.emplace_back("interface", row.interface);
        e.fields.emplace_back("after_reboot_ip", FormatAddress(row.ip));
        e.fields.emplace_back("after_reboot_mask", FormatAddress(row.mask));
        if (row.gateway) e.fields.emplace_back("after_reboot_gateway", FormatAddress(*row.gateway));
        // Only switches whose bit is set in `change` become fields, so a switch the row leaves
        // alone is never checked. For example, change = Dhcp and `on` without Dhcp gives the field
        // ("dhcp", "off").
        for (const auto& [bit, key] :
             {std::pair{flag::Dhcp, "dhcp"}, std::pair{flag::AutoIp, "autoip"},
              std::pair{flag::IpGleaning, "ip_gleaning"}})
            if ((row.switches.change & bit) != 0)
                e.fields.emplace_back(key, (row.switches.on & bit) != 0 ? "on" : "off");
        expected.push_back(std::move(e));
    }
    return expected;
}

const char* DriftKindName(DriftKind kind) {
    switch (kind) {
        case DriftKind::Gone:
            return "gone";
        case DriftKind::New:
            return "new";
        case DriftKind::Changed:
            break;
    }
    // Placed after the switch, so a value outside the enumerators also yields "changed".
    return "changed";
}

Drift CompareSite(const std::vector<Expected>& expected, const std::vector<SnapshotDevice>& now) {
    Drift drift;
    std::vector<bool> taken(now.size(), false);
    // First the devices found on the interface expected, then by MAC address alone the rest
    // (an interface renamed, or a plan that names none).
    std::vector<std::optional<std::size_t>> match(expected.size());
    // The interface pass comes first so that an expected device claims its own interface's copy
    // before another expected device takes it by MAC address alone. For example, if A is expected
    // on eth0 and its MAC address answers on eth1 and eth0, pass one takes the eth0 copy and the
    // eth1 copy is left to report as new.
    for (const bool sameInterface : {true, false})
        for (std::size_t e = 0; e < expected.size(); ++e)
            for (std::size_t i = 0; i < now.size() && !match[e]; ++i)
                if (!taken[i] && now[i].mac == expected[e].mac &&
                    (!sameInterface || now[i].interface == expected[e].interface)) {
                    match[e] = i;
                    taken[i] = true;
                }
    for (std::size_t at = 0; at < expected.size(); ++at) {
        const Expected& e = expected[at];
        if (!match[at]) {
            drift.devices.push_back({DriftKind::Gone, e.mac, e.interface, e.line, {}, {}});
            continue;
        }
        ++drift.compared;
        const SnapshotDevice& device = now[*match[at]];
        const auto found = SnapshotFields(device);
        DeviceDrift d{DriftKind::Changed, e.mac, e.interface, e.line, {}, device};
        // A key the found device lacks compares as empty text, so an empty `before` there is no
        // change. If a key appears twice among the found fields, the last value wins.
        for (const auto& [key, before] : e.fields) {
            std::string after;
            for (const auto& [foundKey, value] : found)
                if (foundKey == key) after = value;
            if (after != before) d.changes.push_back({key, before, after});
        }
        // A matched device with no differing field is counted in `compared` but not listed.
        if (!d.changes.empty()) drift.devices.push_back(std::move(d));
    }
    for (std::size_t i = 0; i < now.size(); ++i)
        if (!taken[i])
            drift.devices.push_back({DriftKind::New, now[i].mac, now[i].interface, 0, {}, now[i]});
    // Stable, so entries with the same MAC address and interface keep their push order: gone or
    // changed before new.
    std::stable_sort(drift.devices.begin(), drift.devices.end(),
                     [](const DeviceDrift& a, const DeviceDrift& b) {
                         return std::tie(a.mac, a.interface) < std::tie(b.mac, b.interface);
                     });
    return drift;
}

}  // namespace kelvaro::cli
