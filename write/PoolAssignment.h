#pragma once

// Handing out a pool: the devices a search finds that an assignment takes (those that still
// hold their factory address, the ones named, or all) each get the next free address of the
// pool, as one plan; while a run waits, each later search hands out to the devices that answer
// anew. Addresses that another host answers for are passed over, and a device the pool has no
// address left for is refused, nothing sent for it.

#include <cstddef>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "AddressPool.h"
#include "Run.h"

namespace kelvaro::write {

// Which devices an assignment takes.
struct PoolChoice {
    std::optional<Ipv4Address> factory;  // those that hold this address now and after reboot
    std::vector<MacAddress> macs;        // these, in the order given
    bool all = false;                    // every device found

    bool Takes(const DeviceRow& row) const;
};

// The pool cannot serve every device the first search found: nothing is sent. what() is the
// shortage ("pool … has 2 free addresses for 5 devices: 3 short").
struct PoolShortage : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The pool's addresses probed while the first search listens: as many as the choice can need
// (the named devices, else the whole pool) and a margin for those another host holds, at most
// MaxProbedAhead.
constexpr std::size_t MaxProbedAhead = 4096;
std::size_t ProbedAheadCount(const AddressPool& pool, const PoolChoice& choice);

class Assignment : public RunRequest {
public:
    // `machine`: this machine's own addresses, which no device may take.
    Assignment(const AddressPool& pool, PoolChoice choice, PoolOrder order, Platform& platform,
               std::vector<Ipv4Address> machine);

    // The rows by the run's row: one per device taken, in the order they were taken (named
    // devices first, in the order given).
    const std::vector<WriteRequest>& Requests() const { return requests_; }

    // Raises PoolShortage from the first search when the pool cannot serve every device.
    Planned Plan(const SearchOutcome& found, const PlanSettings& settings, const Settled& settled,
                 ProbeAhead* ahead) override;
    std::vector<WriteRequest> ProbedAhead() const override;

private:
    std::size_t Add(const MacAddress& mac);

    AddressPool pool_;
    PoolChoice choice_;
    PoolOrder order_;
    Platform& platform_;
    std::vector<Ipv4Address> machine_;
    std::vector<WriteRequest> requests_;
    std::map<MacAddress, std::size_t> ids_;
    std::vector<Ipv4Address> given_;
    std::vector<Ipv4Address> skipped_;
    bool first_ = true;
};

}  // namespace kelvaro::write
