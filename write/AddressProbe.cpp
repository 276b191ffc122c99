#include "AddressProbe.h"

#include <pthread.h>

#include <algorithm>
#include <csignal>

#include "Broadcast.h"
#include "Exception.h"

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

ProbeAhead::ProbeAhead(Platform& platform, Clock& clock, const std::vector<WriteRequest>& rows,
                       const std::vector<std::string>& interfaces, bool force) {
    if (force || platform.link == nullptr) return;
    std::vector<NetworkInterface> via;
    try {
        via = BroadcastInterfaces(platform.sockets, interfaces);
    } catch (const Exception&) {
        return;  // the search says why; the plan probes what it needs itself
    }
    for (const WriteRequest& row : rows) {
        if (!row.ip) continue;
        for (const NetworkInterface& i : via) {
            const ProbeTarget target{*row.ip, i.index};
            if (std::find(targets_.begin(), targets_.end(), target) == targets_.end())
                targets_.push_back(target);
        }
    }
    if (targets_.empty()) return;
    // Signals go to the thread that runs the search, whose wait they cut short at once: the
    // probe's thread starts with them blocked.
    sigset_t blocked, before;
    sigfillset(&blocked);
    for (const int synchronous : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP})
        sigdelset(&blocked, synchronous);
    pthread_sigmask(SIG_BLOCK, &blocked, &before);
    thread_ = std::thread([this, link = platform.link, &clock] {
        result_ = ProbeAddresses(*link, clock, targets_, ProbeAheadListenMs, &stop_);
    });
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

ProbeAhead::~ProbeAhead() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

const ProbeResult& ProbeAhead::Result() {
    if (thread_.joinable()) thread_.join();
    return result_;
}

ProbedPlan MakeProbedPlan(const std::vector<WriteRequest>& rows, const SearchOutcome& found,
                          const PlanSettings& settings, LinkLayer* link, Clock& clock,
                          ProbeAhead* ahead) {
    ProbedPlan probed;
    probed.plan = MakePlan(rows, found, settings);
    if (settings.force || link == nullptr) return probed;
    const std::vector<ProbeTarget> targets = NewAddresses(probed.plan, found);
    if (targets.empty()) return probed;
    probed.probed = true;
    // What the probe ahead heard stands for the targets it had; the rest are probed now.
    const auto answerIn = [](const ProbeResult& from, const ProbeTarget& target) {
        const auto answer = std::find_if(from.answers.begin(), from.answers.end(),
                                         [&](const ProbeAnswer& a) { return a.target == target; });
        return answer == from.answers.end() ? nullptr : &*answer;
    };
    const ProbeResult* early = ahead != nullptr ? &ahead->Result() : nullptr;
    std::vector<ProbeTarget> now;
    for (const ProbeTarget& t : targets)
        if (early == nullptr || answerIn(*early, t) == nullptr) now.push_back(t);
    const ProbeResult late = now.empty() ? ProbeResult{} : ProbeAddresses(*link, clock, now);
    probed.probe.skipped =
        early != nullptr && !early->skipped.empty() ? early->skipped : late.skipped;
    for (const ProbeTarget& t : targets) {
        const ProbeAnswer* answer = early != nullptr ? answerIn(*early, t) : nullptr;
        if (answer == nullptr) answer = answerIn(late, t);
        if (answer != nullptr) probed.probe.answers.push_back(*answer);
    }
    probed.held = HeldByOtherHosts(probed.probe, CurrentAddresses(found));
    if (probed.held.empty()) return probed;
    PlanSettings again = settings;
    again.heldByOtherHosts.insert(again.heldByOtherHosts.end(), probed.held.begin(),
                                  probed.held.end());
    probed.plan = MakePlan(rows, found, again);
    return probed;
}

}  // namespace kelvaro::write
