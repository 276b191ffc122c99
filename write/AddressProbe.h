#pragma once

// A plan's new addresses asked for on the segments before anything is sent: a printer or a PC
// that already holds an address a device is to take would lose it, and the device with it. The
// probe (ArpProbe) is heard once for all the plan's addresses; what it finds held goes back
// into the plan's checks.

#include <atomic>
#include <string>
#include <thread>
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

// A probe started before the search, of the addresses the rows name, on every interface the
// search goes out of (the named ones, or every one that can broadcast): it listens while the
// search does, so that a write waits for no probe of its own. Nothing is probed without a link
// layer or with `force`.
class ProbeAhead {
public:
    // `clock` is read from the probe's own thread: a clock that the search moves on (a test's)
    // will not do.
    ProbeAhead(Platform& platform, Clock& clock, const std::vector<WriteRequest>& rows,
               const std::vector<std::string>& interfaces, bool force);
    ~ProbeAhead();
    ProbeAhead(const ProbeAhead&) = delete;
    ProbeAhead& operator=(const ProbeAhead&) = delete;

    const std::vector<ProbeTarget>& Targets() const { return targets_; }
    // The probe's answers, once it has heard its listen out.
    const ProbeResult& Result();

private:
    std::vector<ProbeTarget> targets_;
    ProbeResult result_;
    std::atomic<bool> stop_{false};  // the run ended before it asked for the answers
    std::thread thread_;
};

// MakePlan, the probe of the plan's new addresses, and MakePlan again with the addresses found
// held by hosts that are no found device. No probe with `force` (it writes them all the same),
// without a link layer, or when the plan gives no device a new address. The answers of `ahead`
// stand for the addresses it probed; only the others are probed now.
ProbedPlan MakeProbedPlan(const std::vector<WriteRequest>& rows, const SearchOutcome& found,
                          const PlanSettings& settings, LinkLayer* link, Clock& clock,
                          ProbeAhead* ahead = nullptr);

// The addresses that the found devices report as their current ones: those answer ARP for
// their own.
std::vector<Ipv4Address> CurrentAddresses(const SearchOutcome& found);

}  // namespace kelvaro::write
