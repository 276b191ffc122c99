/*
 * Finds the addresses a plan would give devices that they do not hold yet, and asks the segments
 * about them before anything is sent. ProbeAhead starts a probe on its own thread at construction,
 * over every row's address crossed with every broadcast interface. MakeProbedPlan later builds the
 * plan, takes that probe's answers through Result, probes now only the targets it did not answer
 * for, and, when hosts that are no found device hold some of them, builds the plan once more with
 * those addresses in the settings. The probe thread writes result_, and the caller reads it only
 * after the join.
 */
#include "AddressProbe.h"

#include <pthread.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <set>

#include "Broadcast.h"
#include "Exception.h"
#include "Keys.h"

namespace kelvaro::write {

std::vector<ProbeTarget> NewAddresses(const Plan& plan, const SearchOutcome& found) {
    // A row is sent only if some step names it, so rows that are in no step add no target.
    std::vector<bool> sending(plan.rows.size(), false);
    for (const auto& step : plan.steps)
        for (std::size_t i : step) sending[i] = true;
    std::vector<ProbeTarget> targets;
    // The key pairs the address as a number with the interface index: two rows wanting one address
    // on one interface make one target, and the first row keeps its place in the order.
    std::set<std::pair<std::uint32_t, unsigned>> have;
    const auto add = [&](const ProbeTarget& target) {
        if (have.emplace(AddressKey(target.address), target.interfaceIndex).second)
            targets.push_back(target);
    };
    for (std::size_t i = 0; i < plan.rows.size(); ++i) {
        const WriteResult& result = plan.results[i];
        if (!sending[i] || !result.target || !result.device) continue;
        const Ipv4Address wanted = result.target->ip;
        // An address the device already reports as its current one is not probed, since that
        // device answers for it itself.
        if (wanted == result.device->View().CurrentIp()) continue;
        if (result.device->interfaceIndex != 0) {
            add({wanted, result.device->interfaceIndex});
            continue;
        }
        // Interface 0 means the system did not say where the reply came in, so the address is
        // probed on every interface of the search: three interfaces give up to three targets for
        // this one row.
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
    // With force or no link layer the object keeps no targets and starts no thread, and Result
    // returns an empty result.
    if (force || platform.link == nullptr) return;
    std::vector<NetworkInterface> via;
    try {
        via = BroadcastInterfaces(platform.sockets, interfaces);
    } catch (const Exception&) {
        return;  // the search says why; the plan probes what it needs itself
    }
    std::set<std::pair<std::uint32_t, unsigned>> have;
    // Two rows with addresses and two interfaces give up to four targets, with duplicates dropped
    // by the set.
    for (const WriteRequest& row : rows) {
        if (!row.ip) continue;
        for (const NetworkInterface& i : via)
            if (have.emplace(AddressKey(*row.ip), i.index).second)
                targets_.push_back({*row.ip, i.index});
    }
    if (targets_.empty()) return;
    if (platform.link != nullptr) platform.link->PrepareForThreads();
    // Signals go to the thread that runs the search, whose wait they cut short at once: the
    // probe's thread starts with them blocked.
    sigset_t blocked, before;
    sigfillset(&blocked);
    for (const int synchronous : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP})
        sigdelset(&blocked, synchronous);
    // The new thread inherits this mask; the caller's own mask comes back right after the thread
    // starts. The synchronous signals stay unblocked because they are raised in the thread that
    // caused them.
    pthread_sigmask(SIG_BLOCK, &blocked, &before);
    // The lambda holds this and the clock by reference, so both must outlive the thread; the
    // destructor and Result join it.
    thread_ = std::thread([this, link = platform.link, &clock] {
        result_ = ProbeAddresses(*link, clock, targets_, ProbeAheadListenMs, &stop_);
    });
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

ProbeAhead::~ProbeAhead() {
    // stop_ is set before the join, and ProbeAddresses was handed its address.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

const ProbeResult& ProbeAhead::Result() {
    // The first call joins; a later call finds the thread no longer joinable and returns the
    // stored result at once.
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
    using Answers = std::map<std::pair<std::uint32_t, unsigned>, const ProbeAnswer*>;
    const auto index = [](const ProbeResult& from) {
        Answers byTarget;
        for (const ProbeAnswer& a : from.answers)
            byTarget.emplace(std::pair(AddressKey(a.target.address), a.target.interfaceIndex), &a);
        return byTarget;
    };
    // Taking the early answers blocks until the probe ahead has heard its listen out.
    const ProbeResult* early = ahead != nullptr ? &ahead->Result() : nullptr;
    const Answers earlyAnswers = early != nullptr ? index(*early) : Answers{};
    const auto answerIn = [](const Answers& from, const ProbeTarget& target) -> const ProbeAnswer* {
        const auto it = from.find({AddressKey(target.address), target.interfaceIndex});
        return it == from.end() ? nullptr : it->second;
    };
    std::vector<ProbeTarget> now;
    for (const ProbeTarget& t : targets)
        if (answerIn(earlyAnswers, t) == nullptr) now.push_back(t);
    // When the early probe answered for every target, no second probe runs.
    const ProbeResult late = now.empty() ? ProbeResult{} : ProbeAddresses(*link, clock, now);
    const Answers lateAnswers = index(late);
    // The early probe's reason for skipping wins when it gave one; otherwise the late probe's
    // reason stands.
    probed.probe.skipped =
        early != nullptr && !early->skipped.empty() ? early->skipped : late.skipped;
    // For each target, the early answer is preferred over the late one, and the answers follow the
    // order of the targets.
    for (const ProbeTarget& t : targets) {
        const ProbeAnswer* answer = answerIn(earlyAnswers, t);
        if (answer == nullptr) answer = answerIn(lateAnswers, t);
        if (answer != nullptr) probed.probe.answers.push_back(*answer);
    }
    // The found devices' current addresses are passed so that a device answering for its own
    // address is not counted as another host.
    probed.held = HeldByOtherHosts(probed.probe, CurrentAddresses(found));
    if (probed.held.empty()) return probed;
    // The second plan is not probed again; held keeps what this probe found.
    PlanSettings again = settings;
    again.heldByOtherHosts.insert(again.heldByOtherHosts.end(), probed.held.begin(),
                                  probed.held.end());
    probed.plan = MakePlan(rows, found, again);
    return probed;
}

}  // namespace kelvaro::write
