#include "AddressProbe.h"

#include <algorithm>

namespace kelvaro::write {

std::vector<ProbeTarget> NewAddresses(const Plan& plan, const SearchOutcome& found) {
    std::vector<bool> sending(plan.rows.size(), false);
    for (const auto& step : plan.steps)
        for (std::size_t i : step) sending[i] = true;
    std::vector<ProbeTarget> targets;
    const auto add = [&](const ProbeTarget& target) {
        if (std::find(targets.begin(), targets.end(), target) == targets.end())
            targets.push_back(target);
    };
    for (std::size_t i = 0; i < plan.rows.size(); ++i) {
        const WriteResult& result = plan.results[i];
        if (!sending[i] || !result.target || !result.device) continue;
        const Ipv4Address wanted = result.target->ip;
        if (wanted == result.device->View().CurrentIp()) continue;
        if (result.device->interfaceIndex != 0) {
            add({wanted, result.device->interfaceIndex});
            continue;
        }
        for (const NetworkInterface& via : found.interfaces) add({wanted, via.index});
    }
    return targets;
}

std::vector<Ipv4Address> CurrentAddresses(const SearchOutcome& found) {
    std::vector<Ipv4Address> addresses;
    for (const DeviceRow& row : found.rows) addresses.push_back(row.View().CurrentIp());
    return addresses;
}

ProbedPlan MakeProbedPlan(const std::vector<WriteRequest>& rows, const SearchOutcome& found,
                          const PlanSettings& settings, LinkLayer* link, Clock& clock) {
    ProbedPlan probed;
    probed.plan = MakePlan(rows, found, settings);
    if (settings.force || link == nullptr) return probed;
    const std::vector<ProbeTarget> targets = NewAddresses(probed.plan, found);
    if (targets.empty()) return probed;
    probed.probed = true;
    probed.probe = ProbeAddresses(*link, clock, targets);
    probed.held = HeldByOtherHosts(probed.probe, CurrentAddresses(found));
    if (probed.held.empty()) return probed;
    PlanSettings again = settings;
    again.heldByOtherHosts.insert(again.heldByOtherHosts.end(), probed.held.begin(),
                                  probed.held.end());
    probed.plan = MakePlan(rows, found, again);
    return probed;
}

}  // namespace kelvaro::write
