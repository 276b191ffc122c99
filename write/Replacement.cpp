/*
 * Decides the values a replacement device takes and the one row written to it. LastVerifiedWrite
 * gives the journal's candidate. ChooseReplaceValues picks the newest stored candidate and lays
 * the typed values over it. ReplaceRow turns that result into a WriteRequest. ReplaceRows::Plan
 * then trims the row's switches against the found device, and it refuses the row while the old
 * device still answers.
 */
#include "Replacement.h"

#include <algorithm>

namespace kelvaro::write {

std::optional<ValueCandidate> LastVerifiedWrite(const std::vector<journal::JournalRecord>& records,
                                                const MacAddress& old) {
    // The records are walked from the end, so the first match is the last verified write in the
    // journal's order.
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        if (it->write.mac != old || !it->outcome ||
            it->outcome->outcome != journal::Outcome::Verified)
            continue;
        const auto time = journal::ParseUtcTime(it->outcome->time);
        ValueCandidate candidate;
        candidate.source = ValueSource::Journal;
        // A time that does not parse counts as 0, so this candidate loses to any candidate with a
        // parsed time.
        candidate.timeMs = time.value_or(0);
        // The values read back are preferred; the requested ones are used when nothing was read
        // back.
        candidate.values = it->outcome->readBack.value_or(it->write.requested);
        candidate.label = it->write.id;
        return candidate;
    }
    return std::nullopt;
}

ReplaceValues ChooseReplaceValues(const MacAddress& old, const MacAddress& replacement,
                                  const std::vector<ValueCandidate>& stored,
                                  const GivenValues& given) {
    ReplaceValues chosen;
    if (old == replacement) {
        chosen.problem = ReplaceProblem::SameDevice;
        return chosen;
    }
    // The newest wins; of two equally new, the first given (the journal before a snapshot).
    for (const ValueCandidate& candidate : stored)
        if (!chosen.from || candidate.timeMs > chosen.from->timeMs) chosen.from = candidate;
    // With no stored candidate, both the address and the mask must be typed; a typed gateway or
    // switch alone is not enough.
    if (!chosen.from && (!given.ip || !given.mask)) {
        chosen.problem = ReplaceProblem::NoValues;
        return chosen;
    }
    if (chosen.from) {
        chosen.values = chosen.from->values;
        // A stored candidate counts as knowing every switch bit in flag::Switches.
        chosen.switchesKnown = flag::Switches;
    }
    const auto take = [&](const std::optional<Ipv4Address>& typed, Ipv4Address& into,
                          const char* name) {
        if (!typed) return;
        into = *typed;
        chosen.typed.emplace_back(name);
    };
    take(given.ip, chosen.values.ip, "ip");
    take(given.mask, chosen.values.mask, "mask");
    take(given.gateway, chosen.values.gateway, "gateway");
    for (const auto& [bit, name] :
         {std::pair{flag::Dhcp, "dhcp"}, std::pair{flag::AutoIp, "autoip"},
          std::pair{flag::IpGleaning, "ip_gleaning"}}) {
        if ((given.switches.change & bit) == 0) continue;
        // Only a bit listed in change is replaced, taking its value from on; the other bits keep
        // the stored value.
        chosen.values.flags =
            static_cast<std::uint8_t>((chosen.values.flags & ~bit) | (given.switches.on & bit));
        chosen.switchesKnown |= bit;
        chosen.typed.emplace_back(name);
    }
    return chosen;
}

WriteRequest ReplaceRow(const MacAddress& old, const MacAddress& replacement,
                        const ReplaceValues& values) {
    WriteRequest row;
    row.mac = replacement;
    row.ip = values.values.ip;
    row.mask = values.values.mask;
    // With nothing stored and no gateway typed, the new device keeps its own.
    if (values.from ||
        std::find(values.typed.begin(), values.typed.end(), "gateway") != values.typed.end())
        row.gateway = values.values.gateway;
    row.switches.change = values.switchesKnown;
    // on is masked to the known bits, so a bit that was not known is never written.
    row.switches.on = static_cast<std::uint8_t>(values.values.flags & values.switchesKnown);
    row.replaces = FormatMacAddress(old);
    return row;
}

Planned ReplaceRows::Plan(const SearchOutcome& found, const PlanSettings& settings,
                          const Settled& settled, ProbeAhead* ahead) {
    Planned planned;
    // When the one row is already settled, the plan is empty and has no ids.
    if (!settled.empty() && settled.front()) return planned;
    planned.ids.push_back(0);
    WriteRequest row = row_;
    // Only a switch that would change is written: the new device may lack one the old one had
    // off.
    const auto rows = RowsWithMac(found.rows, row.mac);
    // The XOR keeps only the switches where the wanted state differs from the device's saved
    // flags. For example, Dhcp wanted on and already on drops out of change.
    if (!rows.empty())
        row.switches.change = static_cast<std::uint8_t>(
            row.switches.change & (row.switches.on ^ rows.front()->record[field::SavedFlags]));
    // The plan is made and probed before the check on the old device, so a refused row still
    // carries the probe's findings.
    planned.probed = MakeProbedPlan({row}, found, settings, platform_.link, platform_.clock, ahead);
    const auto oldRows = RowsWithMac(found.rows, old_);
    if (!oldRows.empty()) {
        // The old device answers: its address stays in use, and a second device on it would
        // cut both off. Nothing is sent, whatever --force says.
        struct Plan& plan = planned.probed.plan;
        // The plan has one row, so the front result is this replacement's.
        WriteResult& result = plan.results.front();
        result.status = WriteStatus::Refused;
        result.reason = Reason::StillAnswers;
        result.otherMac = old_;
        result.writes = 0;
        plan.steps.clear();
        // With the steps cleared and every row's dependencies emptied, the plan sends nothing.
        plan.dependsOn.assign(plan.rows.size(), {});
    }
    return planned;
}

}  // namespace kelvaro::write
