#pragma once

// A replacement: a new device takes the after-reboot values (address, mask, gateway, address
// modes) of one that is gone. Where those values come from, what refuses a replacement before
// anything is sent, and the one-row request the run carries are decided here; a face only
// gathers the candidates (the journal, the snapshots, what was typed) and words the outcome.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "JournalEntry.h"
#include "Run.h"

namespace kelvaro::write {

enum class ValueSource {
    Journal,      // the old device's last verified write
    Snapshot,     // a snapshot that holds the old device
    CommandLine,  // every value typed by the person
};

// The old device's after-reboot values as one place holds them, and when they held.
struct ValueCandidate {
    ValueSource source = ValueSource::Journal;
    std::int64_t timeMs = 0;  // milliseconds since the epoch, UTC
    journal::IpParameters values;
    std::string label;  // the journal entry's id, the snapshot's name
    bool operator==(const ValueCandidate&) const = default;
};

// Values typed for the replacement; each one given overrides the stored one.
struct GivenValues {
    std::optional<Ipv4Address> ip;
    std::optional<Ipv4Address> mask;
    std::optional<Ipv4Address> gateway;
    SwitchChange switches;
    bool Any() const { return ip || mask || gateway || switches.change != 0; }
};

// The old device's last write that the journal holds as verified, with the values read back.
std::optional<ValueCandidate> LastVerifiedWrite(const std::vector<journal::JournalRecord>& records,
                                                const MacAddress& old);

enum class ReplaceProblem {
    None,
    SameDevice,  // the old and the new device are one
    NoValues,    // nothing holds the old device's values, and not enough was typed
};

struct ReplaceValues {
    ReplaceProblem problem = ReplaceProblem::None;
    // The newest stored candidate the values come from; none when everything was typed.
    std::optional<ValueCandidate> from;
    journal::IpParameters values;  // what the new device is to report after reboot
    // The fields the command line gave over `from` ("ip", "mask", "gateway", "dhcp", "autoip",
    // "ip_gleaning"), in that order.
    std::vector<std::string> typed;
    std::uint8_t switchesKnown = 0;  // the switch bits `values.flags` holds for certain
};

// The values for the new device: the newest of the stored candidates, with what was typed
// over it (typed values are the newest of all). With no stored candidate, the address and the
// mask must be typed; the gateway and switches then stay as the new device reports them.
ReplaceValues ChooseReplaceValues(const MacAddress& old, const MacAddress& replacement,
                                  const std::vector<ValueCandidate>& stored,
                                  const GivenValues& given);

// The one row of a replacement of `old` by `replacement` with `values`.
WriteRequest ReplaceRow(const MacAddress& old, const MacAddress& replacement,
                        const ReplaceValues& values);

// The run's request for a replacement: the row is refused, with nothing sent, when the old
// device answers the search (two devices would end on one address); its switches are written
// only where the new device's differ from the old one's.
class ReplaceRows : public RunRequest {
public:
    ReplaceRows(const MacAddress& old, WriteRequest row, Platform& platform)
        : old_(old), row_(std::move(row)), platform_(platform) {}
    Planned Plan(const SearchOutcome& found, const PlanSettings& settings, const Settled& settled,
                 ProbeAhead* ahead) override;
    std::vector<WriteRequest> ProbedAhead() const override { return {row_}; }

private:
    MacAddress old_;
    WriteRequest row_;
    Platform& platform_;
};

}  // namespace kelvaro::write
