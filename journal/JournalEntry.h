#pragma once

// One entry of the write journal and the pure rules over entries: encoding to and from one JSON
// line, the UTC time text, and pairing each write with its outcome. No file is touched here.
//
// A write is journalled as two entries that share an id: the write, appended before its Config
// request leaves, and its outcome, appended once known. One line of the file is one entry, its
// keys in alphabetical order (as Qt's compact JSON writes them), here folded:
//
//   {"command":"set","host":"bench","id":"3f9c0a1b2c3d4e5f","interfaces":["eth0"],
//    "mac":"00-1A-2B-3C-4D-5E","previous":{"flags":0,"gateway":"10.0.0.1","ip":"10.0.0.5",
//    "mask":"255.0.0.0"},"requested":{"flags":0,"gateway":"10.0.0.1","ip":"10.0.0.6",
//    "mask":"255.0.0.0"},"run_id":null,"time":"2026-12-16T10:20:30.123Z","tool":"cli",
//    "type":"write","undoes":null,"user":"ann"}
//   {"detail":null,"id":"3f9c0a1b2c3d4e5f","outcome":"verified","read_back":{"flags":0,
//    "gateway":"10.0.0.1","ip":"10.0.0.6","mask":"255.0.0.0"},"time":"2026-12-16T10:20:31.045Z",
//    "type":"outcome"}
//
// Times are UTC with milliseconds and a "Z" (ISO 8601, as QDateTime writes them).
// MAC addresses are written as "00-1A-2B-3C-4D-5E", addresses as dotted quads, by the protocol's
// own formatters (DeviceRecord.h). "previous" holds the device's after-reboot values as the search
// that listed it reported them: what an undo writes back. "flags" is the whole SavedFlags byte
// (DHCP, IP gleaning, AutoIP bits).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ConfigDatagram.h"
#include "DeviceRecord.h"
#include "SocketLayer.h"

namespace kelvaro::journal {

using kelvaro::MacAddress;

// A device's after-reboot IP parameters and switches.
struct IpParameters {
    Ipv4Address ip{};
    Ipv4Address mask{};
    Ipv4Address gateway{};
    std::uint8_t flags = 0;  // the SavedFlags byte as it stands
    bool operator==(const IpParameters&) const = default;
};

// The after-reboot values a record (a Founded reply or a Config request) carries.
IpParameters SavedParameters(const ConfigDatagram& record);

struct WriteEntry {
    std::string id;       // filled by Journal::AppendWrite when empty
    std::string time;     // UTC, "2026-12-16T10:20:30.123Z"; filled when empty
    std::string tool;     // "window" or "cli"
    std::string command;  // "set", "apply", "assign", "undo" or "window"
    std::string runId;    // the run of an apply, or of the undo of a run; empty otherwise
    std::string user;     // filled when empty
    std::string host;     // filled when empty
    MacAddress mac{};
    std::vector<std::string> interfaces;  // empty: the routing table picks the interface
    IpParameters previous;
    IpParameters requested;
    std::string undoes;  // the id of the write an undo reverses; empty otherwise
    // The MAC address of the device a replacement stands in for, whose values it takes; empty
    // otherwise. The key is written only when set.
    std::string replaces;
    bool operator==(const WriteEntry&) const = default;
};

// A write entry for `request`, sent to the device whose Founded reply is `device`.
WriteEntry MakeWriteEntry(std::string tool, std::string command, const ConfigDatagram& device,
                          const ConfigDatagram& request);

enum class Outcome {
    Verified,     // the device reported the requested values afterwards
    NotVerified,  // sent, but the device did not report them
    Written,      // sent without verification
    NotSent,      // nothing left the machine
};

const char* OutcomeName(Outcome outcome);  // "verified", "not_verified", "written", "not_sent"
std::optional<Outcome> ParseOutcome(std::string_view name);

struct OutcomeEntry {
    std::string id;    // the write's id
    std::string time;  // filled by Journal::AppendOutcome when empty
    Outcome outcome = Outcome::NotSent;
    std::optional<IpParameters> readBack;  // the values read back, with verified (and not_verified)
    std::string detail;                    // why, in a few words; may be empty
    bool operator==(const OutcomeEntry&) const = default;
};

using Entry = std::variant<WriteEntry, OutcomeEntry>;

// One entry as one line of JSON, without the line end.
std::string EncodeEntry(const Entry& entry);
// The entry of one line, or nothing with the reason in `why`.
std::optional<Entry> DecodeEntry(std::string_view line, std::string* why = nullptr);

// Milliseconds since 1970-01-01T00:00:00Z as "2026-12-16T10:20:30.123Z".
std::string FormatUtcTime(std::int64_t msSinceEpoch);
// "2026-12-16", "2026-12-16T10:20", "…T10:20:30" or "…T10:20:30.123", each with an optional
// trailing "Z" (the time is UTC in every case), as milliseconds since the epoch.
std::optional<std::int64_t> ParseUtcTime(std::string_view text);
std::int64_t NowUtcMs();

// A write with the outcome that followed it, if any has been recorded yet.
struct JournalRecord {
    WriteEntry write;
    std::optional<OutcomeEntry> outcome;
};

// The writes in file order, each with the first outcome of its id that follows it. An outcome
// with no write before it (its write rotated away) is dropped.
std::vector<JournalRecord> PairEntries(const std::vector<Entry>& entries);

// Look-ups over paired records (in file order), for undo and history. Pointers point into
// `records`. FindRecord takes a whole id, or the first ShortIdLength or more characters of one
// when no other id begins with them (history's table shows ids so).
constexpr std::size_t ShortIdLength = 7;
const JournalRecord* FindRecord(const std::vector<JournalRecord>& records, std::string_view id);
const JournalRecord* LastRecord(const std::vector<JournalRecord>& records);
std::vector<const JournalRecord*> RunRecords(const std::vector<JournalRecord>& records,
                                             std::string_view runId);
// The first later write to the same device that may have reached it (any outcome but not_sent,
// or no outcome yet), or null: an undo of `record` would then overwrite that later write.
const JournalRecord* WrittenAgainAfter(const std::vector<JournalRecord>& records,
                                       const JournalRecord& record);
// The first undo of `id` that may have reached the device, or null.
const JournalRecord* UndoneBy(const std::vector<JournalRecord>& records, std::string_view id);

}  // namespace kelvaro::journal
