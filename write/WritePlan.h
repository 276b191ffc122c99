#pragma once

// A plan: rows of a write turned into a value before anything is sent. Each row is settled
// against the devices one search found: found or not, which device, what it is to report after
// reboot, and whether that is allowed. Conflicts are judged against the end state: a row that is
// not written (refused, write-protected, absent, already at its values) keeps its device's
// addresses there. Rows to send are put into steps so that no device is given an address that
// another still holds after its reboot before that other has moved away; the rows of a swap or a
// rotation, which can have no such order, share one step.

#include <cstddef>
#include <string>
#include <vector>

#include "FoundDevices.h"
#include "HeldAddresses.h"
#include "Request.h"

namespace kelvaro::write {

struct PlanSettings {
    bool force = false;   // write values and addresses that the checks refuse
    bool dryRun = false;  // settle every row as it would go
    // Addresses that other hosts were found to hold, by the probe of the segments: a row that
    // gives its device one of them, on the segment it sits on, is a conflict.
    std::vector<HeldAddress> heldByOtherHosts;
};

// Whether the device reports `target` after reboot: its addresses and its switches.
bool ReportsTarget(const DeviceRow& row, const Target& target);

// A problem of one row that shows without any search.
struct RowProblem {
    std::size_t row = 0;
    Reason reason = Reason::None;  // AddressRule, MacTwiceInPlan or AddressTwiceInPlan
    std::string text;              // the rule broken
    std::size_t otherRow = 0;      // the earlier row of a MAC address or address given twice
};

// The checks a plan's rows get on their own, before any search, in row order: every address
// rule that a row naming its address and mask breaks (unless `force`), and a device or an
// address that an earlier row names already.
std::vector<RowProblem> CheckRows(const std::vector<WriteRequest>& rows, bool force);

// A row that belongs to no swap or rotation.
constexpr std::size_t NoCycle = static_cast<std::size_t>(-1);

struct Plan {
    std::vector<WriteRequest> rows;
    std::vector<WriteResult> results;  // WouldWrite for every row to send
    // The Config request of each row to send (the device's record under the Config header with
    // the target values), by row.
    std::vector<ConfigDatagram> requests;
    // Rows to send, step by step; each row waits for the rows it depends on to verify.
    std::vector<std::vector<std::size_t>> steps;
    // For each row, the rows that must move away from its target before it is sent.
    std::vector<std::vector<std::size_t>> dependsOn;
    // For each row, the swap or rotation it belongs to (rows that wait for each other and so
    // move in one step, together or not at all), or NoCycle.
    std::vector<std::size_t> cycle;
    // The interfaces the pre-flight search went out of: this machine's addresses.
    std::vector<NetworkInterface> interfaces;

    std::size_t ToSend() const;
};

// The pre-flight of `rows` against `found`. Nothing is sent.
Plan MakePlan(const std::vector<WriteRequest>& rows, const SearchOutcome& found,
              const PlanSettings& settings);

}  // namespace kelvaro::write
