/*
 * Drives one writing run from first search to final results. Each round searches, has the
 * RunRequest plan whatever is not settled yet, reports the address probe, and hands the plan to
 * Carry. Carry's hooks either settle a row or, while waiting, park it in `pending` for the next
 * search. Rounds repeat until the wait ends by stop, count, deadline or nothing left. State shared
 * across rounds: the `settled` vector, the `pending` map, the lazily opened journal, the journal
 * mark and the written/done counters. The question is asked only once, and only after the first
 * plan.
 */
#include "Run.h"

#include <map>
#include <utility>

#include "RunJournal.h"

namespace kelvaro::write {

namespace {

// A row that waits for its device while the run waits: not found yet, or a partner that is to
// make way for it has not answered yet.
bool Waits(const WriteResult& result) {
    // Rows matching this are parked in `pending` instead of being settled: a device not found yet,
    // or an address conflict only because a partner that must move first has not answered.
    return result.status == WriteStatus::NotFound ||
           (result.status == WriteStatus::AddressConflict &&
            result.reason == Reason::PartnerAbsent);
}

// What the probe of a plan's new addresses warns of: once that it was skipped and why, and each
// address it could not ask for; a dry run also shows what it heard.
void ReportProbe(RunView& view, const ProbedPlan& probed, bool dryRun, bool& skipSaid) {
    // `skipSaid` lives across every search of the run, so ProbeSkipped is warned once even though
    // each plan reports its probe. A skipped probe has no answers to go through.
    if (!probed.probed) return;
    if (!probed.probe.skipped.empty()) {
        if (!skipSaid) {
            RunWarning warning;
            warning.code = WarningCode::ProbeSkipped;
            warning.text = probed.probe.skipped;
            view.Warn(warning);
        }
        skipSaid = true;
        return;
    }
    // Only answers that were probed and claimed by no one count as free; an address that could not
    // be probed is warned about and not counted.
    std::size_t free = 0;
    for (const ProbeAnswer& answer : probed.probe.answers) {
        if (!answer.notProbed.empty()) {
            RunWarning warning;
            warning.code = WarningCode::AddressNotProbed;
            warning.address = answer.target.address;
            warning.text = answer.notProbed;
            view.Warn(warning);
        } else if (answer.claimedBy.empty()) {
            ++free;
        }
    }
    if (dryRun) view.ProbeHeard(free, probed.held);
}

}  // namespace

// Unchanged counts as done although nothing was sent; this is what `count` is measured against.
bool Done(const WriteResult& result) {
    return result.status == WriteStatus::Verified || result.status == WriteStatus::Written ||
           result.status == WriteStatus::Unchanged;
}

// A JournalError from DefaultPath or Mark gives no mark, and the run goes on without watching for
// other runs' entries.
std::optional<journal::JournalMark> JournalEnd(const std::string& path) {
    try {
        return journal::Journal(path.empty() ? journal::Journal::DefaultPath() : path).Mark();
    } catch (const journal::JournalError&) {
        return std::nullopt;
    }
}

Planned FixedRows::Plan(const SearchOutcome& found, const PlanSettings& settings,
                        const Settled& settled, ProbeAhead* ahead) {
    Planned planned;
    std::vector<WriteRequest> left;
    // `ids` maps plan rows back to run rows: with rows 0..3 and row 1 settled, `left` holds rows
    // 0, 2 and 3, and ids = {0, 2, 3}, so plan row 1 stands for run row 2.
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (i < settled.size() && settled[i]) continue;
        left.push_back(rows_[i]);
        planned.ids.push_back(i);
    }
    planned.probed = MakeProbedPlan(left, found, settings, platform_.link, platform_.clock, ahead);
    return planned;
}

RunOutcome Run(Platform& platform, const RunSettings& settings, RunRequest& request,
               RunView& view) {
    RunOutcome outcome;
    // A dry run never waits, even with `wait` set. When not waiting, `deadline` stays 0, because
    // the loop leaves before it is ever compared.
    const bool waiting = settings.wait.has_value() && !settings.dryRun;
    const std::int64_t deadline = waiting ? platform.clock.NowMs() + settings.wait->count() : 0;
    const auto stop = [&view] { return view.StopRequested(); };
    // Whatever another run journals from here on may change a device this plan is made for.
    std::optional<journal::JournalMark> since =
        settings.since ? settings.since
                       : (settings.journal ? JournalEnd(settings.journalPath) : std::nullopt);
    // Opened only once a plan has something to send, and then kept for every later round.
    std::optional<journal::RunJournal> journal;
    Settled settled;
    std::map<std::size_t, std::pair<WriteRequest, WriteResult>> pending;  // waiting, by id
    bool skipSaid = false;
    std::size_t written = 0;
    std::size_t done = 0;
    // Grows `settled` to hold `id`, drops the row from `pending` and counts it toward `written`
    // and `done`.
    const auto settle = [&](std::size_t id, const WriteResult& result) {
        if (settled.size() <= id) settled.resize(id + 1);
        settled[id] = result;
        pending.erase(id);
        written += WasSent(result) ? 1 : 0;
        done += Done(result) ? 1 : 0;
        view.Settled(id, result, waiting);
    };
    const std::vector<WriteRequest> probedAhead = request.ProbedAhead();

    for (bool first = true;; first = false) {
        if (!first) {
            // Each search looks afresh: what other runs journal after it is what counts.
            if (settings.journal && !settings.force) since = JournalEnd(settings.journalPath);
            // Before each later search the mark is retaken, unless `force`, so entries journalled
            // during earlier rounds no longer count against this round's plan.
            view.Waiting(pending.size(), written, deadline - platform.clock.NowMs());
        }
        // The first search's rows are probed while it listens.
        std::optional<ProbeAhead> ahead;
        // Only the first search gets a probe running alongside; later plans probe for themselves.
        if (first && !probedAhead.empty())
            ahead.emplace(platform, platform.clock, probedAhead, settings.interfaces,
                          settings.force);
        view.Searching(settings.listenMs, first);
        RowSearch search;
        search.listenMs = settings.listenMs;
        search.interfaces = settings.interfaces;
        search.stopRequested = stop;
        const SearchOutcome found = SearchRows(platform, search);
        // A stop during the first search returns with no results at all; a stop during a later one
        // keeps every row settled so far.
        if (found.stopped) {
            // A stop during a later search ends the wait; the rows done so far stand.
            if (first) {
                outcome.end = RunEnd::Stopped;
                return outcome;
            }
            outcome.stopped = true;
            break;
        }
        if (found.sent == 0) {
            outcome.end = RunEnd::SearchNotSent;
            return outcome;
        }
        if (found.dropped > 0) {
            RunWarning warning;
            warning.code = WarningCode::RepliesDropped;
            warning.count = found.dropped;
            view.Warn(warning);
        }
        // Passing `settled` lets the request leave out every row that already has its final
        // result.
        const Planned planned = request.Plan(found, {settings.force, settings.dryRun, {}}, settled,
                                             ahead ? &*ahead : nullptr);
        const Plan& plan = planned.probed.plan;
        ReportProbe(view, planned.probed, settings.dryRun, skipSaid);
        // Each result carries whether the probe of the run that planned it ran.
        const std::string probe = !planned.probed.probed                 ? ""
                                  : planned.probed.probe.skipped.empty() ? "ran"
                                                                         : "skipped";
        // Takes the result by value, so the plan's own results stay untouched.
        const auto probed = [&](WriteResult r) {
            r.probe = probe;
            return r;
        };
        // A dry run settles each planned result as it stands (WouldWrite and the rest) after one
        // search, and sends nothing.
        if (settings.dryRun) {
            for (std::size_t k = 0; k < plan.rows.size(); ++k)
                settle(planned.ids[k], probed(plan.results[k]));
            break;
        }
        // Only the first plan is put to the view; rows planned in later rounds of a wait go out
        // without a question.
        if (first && !view.Ask(planned, waiting)) {
            outcome.end = RunEnd::Declined;
            outcome.stopped = view.StopRequested();
            return outcome;
        }
        // If no default path can be found, the run ends with NoJournal before anything is
        // journalled or sent.
        if (!journal && settings.journal && plan.ToSend() > 0) {
            std::string path = settings.journalPath;
            if (path.empty()) {
                try {
                    path = journal::Journal::DefaultPath();
                } catch (const journal::JournalError& error) {
                    outcome.end = RunEnd::NoJournal;
                    outcome.text = error.what();
                    return outcome;
                }
            }
            journal.emplace(path, settings.tool, settings.command, settings.runId);
            // A held lock is waited for as long as a stop allows, and a while at most.
            journal->SetLockWait({journal::LockWait::DefaultMs, stop});
        }
        // The journal compares each Begin against this round's mark, and so can refuse a row that
        // another run wrote after this search.
        if (journal && since && !settings.force) journal->WatchSince(*since);
        CarrySettings carry;
        carry.listenMs = settings.listenMs;
        carry.interfaces = settings.interfaces;
        carry.retries = settings.retries;
        carry.verify = settings.verify;
        CarryHooks hooks;
        // While waiting, a parked row replaces any earlier entry for the same run row, keeping its
        // latest request and result for the next search.
        hooks.settled = [&](std::size_t k, const WriteResult& r) {
            if (waiting && Waits(r)) {
                pending[planned.ids[k]] = {plan.rows[k], probed(r)};
                return;
            }
            settle(planned.ids[k], probed(r));
        };
        hooks.stopRequested = stop;
        hooks.journal = journal ? &*journal : nullptr;
        hooks.writingProtected = [&](std::size_t k) {
            RunWarning warning;
            warning.code = WarningCode::WritingProtected;
            warning.mac = plan.rows[k].mac;
            view.Warn(warning);
        };
        hooks.progress = [&](const write::Progress& p) { view.Progress(p); };
        const std::vector<WriteResult> results = Carry(platform, plan, carry, hooks);
        for (std::size_t k = 0; k < results.size(); ++k)
            if (!results[k].journalWarning.empty()) {
                RunWarning warning;
                warning.code = WarningCode::OutcomeNotJournalled;
                warning.mac = plan.rows[k].mac;
                warning.text = results[k].journalId;
                warning.detail = results[k].journalWarning;
                view.Warn(warning);
            }
        // The exit checks run in this order: not waiting, stop, count reached, nothing pending and
        // no more rows to come, deadline.
        if (!waiting) break;
        if (view.StopRequested()) {
            outcome.stopped = true;
            break;
        }
        if (settings.count && done >= *settings.count) {
            outcome.countReached = true;
            break;
        }
        // `open` keeps a pool assignment searching for newly answering devices even when no row is
        // pending.
        if (pending.empty() && !planned.open) break;
        if (platform.clock.NowMs() >= deadline) break;
    }
    view.Finished();

    // Rows whose device never answered end as the last search left them.
    std::vector<std::pair<std::size_t, MacAddress>> left;
    for (const auto& [id, row] : pending) {
        outcome.stillWaiting.push_back(id);
        left.emplace_back(id, row.first.mac);
    }
    if (!left.empty()) view.StillWaiting(left, outcome.stopped);
    // `settle` erases the entry, so the front is taken afresh each time; the structured binding
    // copies the entry before the erase.
    while (!pending.empty()) {
        const auto [id, row] = *pending.begin();
        settle(id, row.second);
    }
    // A row with no result recorded becomes a default WriteResult, which is NotFound.
    for (const auto& r : settled) outcome.results.push_back(r.value_or(WriteResult{}));
    return outcome;
}

}  // namespace kelvaro::write
