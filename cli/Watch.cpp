/*
 * Turns the rows of successive searches into appeared, changed and disappeared events, and lays
 * out each event as a line or a record. NextWatchStep works on a copy of the previous state keyed
 * by MAC address and interface. It folds in the found rows and ages the devices it did not see,
 * but only after a complete search. Changes compares the watched fields of the stored row with the
 * new one. WatchEventLine and WatchEventRecord read the same RowFields layout, and the state is
 * handed in and returned, so calls share nothing.
 */
#include "Watch.h"

#include <memory>
#include <set>

#include "Output.h"

namespace kelvaro::cli {
namespace {

WatchKey KeyOf(const DeviceRow& row) { return {row.Mac(), row.interfaceName}; }

// Linear lookup by key; a key the record lacks yields a default-constructed value held in a
// static, so the returned reference stays valid after the call.
const FieldValue& ValueOf(const Record& record, const std::string& key) {
    static const FieldValue none;
    for (const Field& field : record)
        if (key == field.key) return field.value;
    return none;
}

std::vector<WatchChange> Changes(const DeviceRow& before, const DeviceRow& after) {
    // The watched fields come from the record alone: a device that sends the same record again,
    // the common case by far, changed nothing, and nothing needs to be laid out to see it.
    if (before.record == after.record) return {};
    // Only a differing record pays for laying out both rows; if the difference lies in no watched
    // field the result is empty and no Changed event is raised.
    const Record was = RowFields(before);
    const Record is = RowFields(after);
    std::vector<WatchChange> changes;
    // Changes follow WatchedFieldKeys order; a key missing from both layouts compares equal and is
    // skipped.
    for (const char* key : WatchedFieldKeys) {
        const FieldValue& old = ValueOf(was, key);
        const FieldValue& now = ValueOf(is, key);
        if (old != now) changes.push_back({key, old, now});
    }
    return changes;
}

// An absent value reads "-", and a value whose plain text is empty reads "none".
std::string ValueText(const FieldValue& value) {
    if (std::holds_alternative<std::monostate>(value)) return "-";
    const std::string text = PlainText(value);
    return text.empty() ? "none" : text;
}

}  // namespace

// Their order here is the order of the changes in each Changed event.
const std::vector<const char*> WatchedFieldKeys = {
    "current_ip",        "current_mask",
    "current_gateway",   "after_reboot_ip",
    "after_reboot_mask", "after_reboot_gateway",
    "current_ip_source", "after_reboot_ip_source",
    "write_protected",   "modes",
    "next_modes",
};

const char* WatchEventName(WatchEventKind kind) {
    switch (kind) {
        case WatchEventKind::Appeared:
            return "appeared";
        case WatchEventKind::Changed:
            return "changed";
        case WatchEventKind::Disappeared:
            return "disappeared";
    }
    return "";
}

WatchStep NextWatchStep(const WatchState& before, const std::vector<DeviceRow>& found,
                        bool complete) {
    // Starts from a copy of the previous state, so the caller's state is untouched.
    WatchStep step{before, {}};
    std::set<WatchKey> seen;
    for (const DeviceRow& row : found) {
        const WatchKey key = KeyOf(row);
        // Only the first row for a key counts; later rows for it in the same search are ignored.
        if (!seen.insert(key).second) continue;  // a second answer to the same search
        const auto known = step.state.devices.find(key);
        if (known == step.state.devices.end()) {
            step.state.devices.emplace(key, WatchedDevice{row, 0});
            step.events.push_back({WatchEventKind::Appeared, row, {}});
            continue;
        }
        std::vector<WatchChange> changes = Changes(known->second.row, row);
        // The stored row is replaced and the miss count reset even when no watched field changed,
        // so the next comparison is against this row.
        known->second = {row, 0};
        if (!changes.empty())
            step.events.push_back({WatchEventKind::Changed, row, std::move(changes)});
    }
    // An incomplete search neither ages nor removes any device.
    if (!complete) return step;
    for (auto device = step.state.devices.begin(); device != step.state.devices.end();) {
        // Seen devices keep their count, and the rest are incremented before the test. With
        // MissedSearchesUntilGone at 3, a device is kept at 1 and 2 misses and removed on the
        // third. Iteration follows the map's key order: MAC address, then interface.
        if (seen.count(device->first) != 0 || ++device->second.missed < MissedSearchesUntilGone) {
            ++device;
            continue;
        }
        // The event carries the row as last seen, taken before the entry is erased.
        step.events.push_back({WatchEventKind::Disappeared, device->second.row, {}});
        device = step.state.devices.erase(device);
    }
    return step;
}

std::string WatchEventLine(const WatchEvent& event, const std::string& time,
                           const std::string& arrow) {
    const Record fields = RowFields(event.row);
    const auto value = [&](const char* key) { return ValueText(ValueOf(fields, key)); };
    std::string line =
        time + "  " + WatchEventName(event.kind) + "  " + value("mac") + "  " + value("interface");
    switch (event.kind) {
        case WatchEventKind::Appeared: {
            const DeviceRecord r = event.row.View();
            line += "  ip " + AddressWithPrefix(r.CurrentIp(), r.CurrentMask()) + " gateway " +
                    FormatAddress(r.CurrentGateway()) + " modes " + value("modes") +
                    "  after reboot: ip " +
                    AddressWithPrefix(r.AfterRebootIp(), r.AfterRebootMask()) + " gateway " +
                    FormatAddress(r.AfterRebootGateway()) + " modes " + value("next_modes");
            break;
        }
        case WatchEventKind::Changed:
            for (std::size_t i = 0; i < event.changes.size(); ++i)
                line += std::string(i == 0 ? "  " : ", ") + event.changes[i].key + " " +
                        ValueText(event.changes[i].before) + arrow +
                        ValueText(event.changes[i].after);
            break;
        case WatchEventKind::Disappeared:
            line += "  not seen in " + std::to_string(MissedSearchesUntilGone) + " searches";
            break;
    }
    return line;
}

Record WatchEventRecord(const WatchEvent& event, const std::string& time) {
    const Record fields = RowFields(event.row);
    Record record = {{"time", time},
                     {"event", std::string(WatchEventName(event.kind))},
                     {"mac", ValueOf(fields, "mac")},
                     {"interface", ValueOf(fields, "interface")}};
    if (event.kind == WatchEventKind::Changed) {
        Record changes;
        // Each change is a nested record of the raw before and after values, not the "-" and
        // "none" wording of the text line.
        for (const WatchChange& change : event.changes)
            changes.push_back(
                {change.key, std::make_shared<const Record>(
                                 Record{{"before", change.before}, {"after", change.after}})});
        record.push_back({"changes", std::make_shared<const Record>(std::move(changes))});
    }
    // The device record comes last and holds every field of the row.
    record.push_back({"device", std::make_shared<const Record>(fields)});
    return record;
}

}  // namespace kelvaro::cli
