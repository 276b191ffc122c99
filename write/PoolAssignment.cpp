/*
 * Hands out the addresses of one pool to the devices that searches find, one plan per search. The
 * constructor makes rows for the named devices. Each call of Plan takes the devices that answer
 * and are not yet settled. It allocates from the pool, keeping away from this machine's addresses,
 * from addresses given out before, and from the addresses the found devices hold now or after
 * reboot. It then probes, and when the probe finds addresses newly held by other hosts, it adds
 * them to skipped_ and allocates again. requests_, ids_, given_ and skipped_ last from one call to
 * the next, so a later search does not reuse an address an earlier one gave out or passed over.
 */
#include "PoolAssignment.h"

#include <algorithm>
#include <cstdint>

#include "AddressRules.h"

namespace kelvaro::write {

namespace {

// A row the pool has no address left for: refused, nothing sent for it.
void RefuseRow(Plan& plan, std::size_t row, const std::string& why) {
    // The row is also taken out of every step, and steps left empty are dropped, so nothing is
    // sent for it.
    WriteResult& result = plan.results[row];
    result.status = WriteStatus::Refused;
    result.reason = Reason::AddressRule;
    result.text = why;
    for (auto& step : plan.steps)
        step.erase(std::remove(step.begin(), step.end(), row), step.end());
    plan.steps.erase(std::remove_if(plan.steps.begin(), plan.steps.end(),
                                    [](const auto& step) { return step.empty(); }),
                     plan.steps.end());
}

}  // namespace

bool PoolChoice::Takes(const DeviceRow& row) const {
    const DeviceRecord r = row.View();
    // A factory address is checked before all and macs: a device is taken only when both its
    // current and its after-reboot address equal that address.
    if (factory) return r.CurrentIp() == *factory && r.AfterRebootIp() == *factory;
    if (all) return true;
    return std::find(macs.begin(), macs.end(), r.Mac()) != macs.end();
}

std::size_t ProbedAheadCount(const AddressPool& pool, const PoolChoice& choice) {
    // The pool's size counts both ends: from .10 to .20 is 11 addresses.
    const std::size_t size = ToNumber(pool.last) - ToNumber(pool.first) + 1;
    std::size_t wanted = size;
    // With named devices, the margin is 16 plus one for every eight named. For example, 40 named
    // devices give 40 + 16 + 5 = 61, which is then capped by the pool size and MaxProbedAhead.
    if (!choice.macs.empty()) wanted = choice.macs.size() + 16 + choice.macs.size() / 8;
    return std::min({size, wanted, MaxProbedAhead});
}

Assignment::Assignment(const AddressPool& pool, PoolChoice choice, PoolOrder order,
                       Platform& platform, std::vector<Ipv4Address> machine)
    : pool_(pool),
      choice_(std::move(choice)),
      order_(order),
      platform_(platform),
      machine_(std::move(machine)) {
    // Named devices are rows from the start: one that never answers is reported.
    for (const MacAddress& mac : choice_.macs) Add(mac);
}

std::vector<WriteRequest> Assignment::ProbedAhead() const {
    std::vector<WriteRequest> rows;
    const std::size_t n = ProbedAheadCount(pool_, choice_);
    const std::uint32_t first = ToNumber(pool_.first);
    for (std::size_t k = 0; k < n; ++k) {
        WriteRequest row;
        // The rows probed ahead are the first n addresses counted from the pool's start, whatever
        // the order of hand-out, and they carry no MAC.
        row.ip = FromNumber(first + static_cast<std::uint32_t>(k));
        row.mask = pool_.mask;
        rows.push_back(row);
    }
    return rows;
}

Planned Assignment::Plan(const SearchOutcome& found, const PlanSettings& settings,
                         const Settled& settled, ProbeAhead* ahead) {
    std::vector<const DeviceRow*> answered;
    for (const DeviceRow& row : found.rows)
        if (choice_.Takes(row)) answered.push_back(&row);
    // Devices that answered at the same arrival keep their order in the search.
    std::stable_sort(answered.begin(), answered.end(), [](const DeviceRow* a, const DeviceRow* b) {
        return a->arrival < b->arrival;
    });
    // An id past the end of settled counts as not settled.
    const auto done = [&](std::size_t id) { return id < settled.size() && settled[id]; };
    // The devices to give an address now, in the order they answered.
    std::vector<MacAddress> taking;
    for (const DeviceRow* row : answered) {
        const MacAddress mac = row->Mac();
        const auto known = ids_.find(mac);
        if (known != ids_.end() && done(known->second)) continue;
        // A MAC that appears in several found rows is taken once.
        if (std::find(taking.begin(), taking.end(), mac) == taking.end()) taking.push_back(mac);
    }
    std::vector<Ipv4Address> held = machine_;
    held.insert(held.end(), given_.begin(), given_.end());
    for (const DeviceRow& row : found.rows) {
        held.push_back(row.View().CurrentIp());
        held.push_back(row.View().AfterRebootIp());
    }

    Planned planned;
    planned.open = choice_.macs.empty();
    std::vector<HeldAddress> passedOver;  // by the earlier hand-outs of this search
    std::vector<PassedOver> named;        // the same, with the device that would have had each
    // Each pass that goes round again has added at least one address to skipped_, which the next
    // allocation passes over.
    for (;;) {
        const PoolAllocation allocation = AllocateFromPool(pool_, taking, order_, held, skipped_);
        // Only the first search raises on a shortage; a later search refuses the rows the pool
        // cannot serve, further down.
        if (!allocation.unassigned.empty() && first_)
            throw PoolShortage(allocation.Shortage(pool_));
        std::map<MacAddress, Ipv4Address> address;
        for (const kelvaro::PoolAssignment& a : allocation.assigned) address[a.mac] = a.address;
        // The rows of this plan: the devices taking an address, in the order they took them,
        // then named devices still waiting for an answer.
        std::vector<std::size_t> ids;
        // Add returns the existing id for a known MAC, so a device keeps the same run row across
        // searches.
        for (const kelvaro::PoolAssignment& a : allocation.assigned) ids.push_back(Add(a.mac));
        for (const MacAddress& mac : allocation.unassigned) ids.push_back(Add(mac));
        for (const MacAddress& mac : choice_.macs)
            if (!done(ids_[mac]) && std::find(taking.begin(), taking.end(), mac) == taking.end())
                ids.push_back(ids_[mac]);
        std::vector<WriteRequest> rows;
        for (std::size_t id : ids) {
            WriteRequest& request = requests_[id];
            const auto a = address.find(request.mac);
            // The stored request is updated in place, and a device that got no address in this
            // pass has its ip cleared.
            request.ip = a == address.end() ? std::nullopt : std::optional(a->second);
            rows.push_back(request);
        }
        planned.ids = ids;
        planned.probed =
            MakeProbedPlan(rows, found, settings, platform_.link, platform_.clock, ahead);
        std::size_t newlyHeld = 0;
        for (const HeldAddress& h : planned.probed.held)
            if (std::find(skipped_.begin(), skipped_.end(), h.target.address) == skipped_.end()) {
                skipped_.push_back(h.target.address);
                passedOver.push_back(h);
                PassedOver over;
                over.address = h.target.address;
                over.heldBy = h.heldBy;
                // The device named is the one this pass's allocation gave the held address to, if
                // any.
                for (const kelvaro::PoolAssignment& a : allocation.assigned)
                    if (a.address == h.target.address) over.device = a.mac;
                named.push_back(over);
                ++newlyHeld;
            }
        // An address another host answers for is passed over: the pool is handed out again.
        if (newlyHeld > 0) continue;
        // What the probe found held is told with the plan that passed it over.
        planned.probed.held.insert(planned.probed.held.begin(), passedOver.begin(),
                                   passedOver.end());
        planned.probed.probed = planned.probed.probed || !passedOver.empty();
        for (PassedOver& over : named) {
            const auto a = address.find(over.device);
            // taking is the address the device ended with in the final allocation; it stays unset
            // when the device got none.
            if (a != address.end()) over.taking = a->second;
        }
        planned.passedOver = std::move(named);
        // Rows with an address go into given_. A device that wanted an address and got none is
        // refused. A named device that did not answer stays a row with no address and is not
        // refused.
        for (std::size_t k = 0; k < rows.size(); ++k) {
            if (rows[k].ip) {
                given_.push_back(*rows[k].ip);
            } else if (std::find(taking.begin(), taking.end(), rows[k].mac) != taking.end()) {
                RefuseRow(planned.probed.plan, k,
                          "pool " + FormatPool(pool_) + " has no free address left");
            }
        }
        break;
    }
    // first_ is cleared only on return; if PoolShortage is raised, the next search is still
    // treated as the first.
    first_ = false;
    return planned;
}

std::size_t Assignment::Add(const MacAddress& mac) {
    const auto known = ids_.find(mac);
    if (known != ids_.end()) return known->second;
    WriteRequest request;
    request.mac = mac;
    request.mask = pool_.mask;
    // The gateway is set only when the pool has one other than AnyAddress; otherwise the request
    // carries none.
    if (pool_.gateway && *pool_.gateway != AnyAddress) request.gateway = pool_.gateway;
    requests_.push_back(request);
    ids_[mac] = requests_.size() - 1;
    return requests_.size() - 1;
}

}  // namespace kelvaro::write
