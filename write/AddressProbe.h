#pragma once

// A plan's new addresses asked for on the segments before anything is sent: a printer or a PC
// that already holds an address a device is to take would lose it, and the device with it. The
// probe (ArpProbe) is heard once for all the plan's addresses; what it finds held goes back
// into the plan's checks.

#include <string>
#include <vector>

#include "ArpProbe.h"
#include "HeldAddresses.h"
#include "WritePlan.h"

namespace kelvaro::write {

// The addresses the rows to send give their devices where a device does not hold it now: each
// through the interface its device answered on (every interface of the search when the system
// did not say), each address and interface once, in row order.
std::vector<ProbeTarget> NewAddresses(const Plan& plan, const SearchOutcome& found);

struct ProbedPlan {
    Plan plan;
    bool probed = false;            // there were new addresses, and a probe was asked for
    ProbeResult probe;              // its answers; `skipped` says why it could not run
    std::vector<HeldAddress> held;  // the addresses other hosts hold
};

// MakePlan, the probe of the plan's new addresses, and MakePlan again with the addresses found
// held by hosts that are no found device. No probe with `force` (it writes them all the same),
// without a link layer, or when the plan gives no device a new address.
ProbedPlan MakeProbedPlan(const std::vector<WriteRequest>& rows, const SearchOutcome& found,
                          const PlanSettings& settings, LinkLayer* link, Clock& clock);

// The addresses that the found devices report as their current ones: those answer ARP for
// their own.
std::vector<Ipv4Address> CurrentAddresses(const SearchOutcome& found);

}  // namespace kelvaro::write
