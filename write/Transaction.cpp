#include "Transaction.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <unordered_map>

#include "Broadcast.h"
#include "ConfigWrite.h"
#include "Exception.h"
#include "Keys.h"

namespace kelvaro::write {
namespace {

journal::Outcome JournalOutcome(const WriteResult& result) {
    switch (result.status) {
        case WriteStatus::Verified:
            return journal::Outcome::Verified;
        case WriteStatus::Written:
            return journal::Outcome::Written;
        default:
            return result.writes > 0 ? journal::Outcome::NotVerified : journal::Outcome::NotSent;
    }
}

// Whether a reply of the verification search stands for `device`: through the interface it
// answered on (any, when the system did not say). The caller has matched the MAC address.
bool ThroughSameInterface(const DeviceRow& reply, const DeviceRow& device) {
    return device.interfaceIndex == 0 || reply.interfaceIndex == 0 ||
           reply.interfaceIndex == device.interfaceIndex;
}

// The replies of one search by MAC address, in the search's order.
class Replies {
public:
    explicit Replies(const std::vector<DeviceRow>& rows) {
        for (const DeviceRow& row : rows) byMac_[MacKey(row.Mac())].push_back(&row);
    }
    // The replies that stand for `device`.
    std::vector<const DeviceRow*> Of(const DeviceRow& device) const {
        std::vector<const DeviceRow*> found;
        const auto it = byMac_.find(MacKey(device.Mac()));
        if (it == byMac_.end()) return found;
        for (const DeviceRow* row : it->second)
            if (ThroughSameInterface(*row, device)) found.push_back(row);
        return found;
    }

private:
    std::unordered_map<std::uint64_t, std::vector<const DeviceRow*>> byMac_;
};

// What one verification search is to see: for each row, its device reporting `want[row]`.
struct Expected {
    std::vector<std::size_t> rows;
    std::vector<const DeviceRow*> devices;
    std::vector<Target> want;
};

class Run {
public:
    Run(Platform& platform, const Plan& plan, const CarrySettings& settings,
        const CarryHooks& hooks)
        : platform_(platform),
          plan_(plan),
          settings_(settings),
          hooks_(hooks),
          results_(plan.results),
          done_(plan.rows.size(), false) {
        progress_.total = plan.ToSend();
    }

    std::vector<WriteResult> Go() {
        for (std::size_t i = 0; i < results_.size(); ++i)
            if (results_[i].status != WriteStatus::WouldWrite) Settle(i);
        Flush();
        if (progress_.total > 0) {
            try {
                sender_.emplace(platform_.sockets);
            } catch (const Exception& error) {
                for (const auto& step : plan_.steps)
                    for (std::size_t i : step) NotSent(i, Reason::SendFailed, error.Message());
            }
        }
        for (const auto& step : plan_.steps) {
            if (!sender_) break;
            // A stop, or a journal that could not take the last step's outcomes, ends the run
            // between steps, never inside one.
            const bool stop = Stop();
            std::vector<std::size_t> rows;
            for (std::size_t i : step) {
                if (done_[i]) continue;
                if (!journalError_.empty()) {
                    NotSent(i, Reason::JournalFailed, journalError_);
                    continue;
                }
                if (stop) {
                    NotSent(i, Reason::Interrupted, {});
                    continue;
                }
                if (const auto failed = FailedPartner(i)) {
                    results_[i].otherMac = plan_.rows[*failed].mac;
                    results_[i].otherRow = *failed;
                    NotSent(i, Reason::PartnerNotVerified, {});
                    continue;
                }
                rows.push_back(i);
            }
            Step(step, rows);
            Flush();
        }
        Flush();
        return results_;
    }

private:
    std::optional<std::size_t> FailedPartner(std::size_t i) const {
        for (std::size_t j : plan_.dependsOn[i])
            if (done_[j] && results_[j].status != WriteStatus::Verified &&
                results_[j].status != WriteStatus::Written)
                return j;
        return std::nullopt;
    }

    bool Stop() const { return hooks_.stopRequested && hooks_.stopRequested(); }
    void Report() {
        if (hooks_.progress) hooks_.progress(progress_);
    }
    std::size_t CycleOf(std::size_t i) const {
        return i < plan_.cycle.size() ? plan_.cycle[i] : NoCycle;
    }

    // The row's result is final. Its outcome goes to the journal, and the row to the face, at
    // the next Flush.
    void Settle(std::size_t i, bool outcome = true) {
        done_[i] = true;
        ++progress_.settled;
        WriteResult& result = results_[i];
        if (outcome && !result.journalId.empty())
            Outcome(i, result.journalId, JournalOutcome(result),
                    result.verified
                        ? std::optional(journal::SavedParameters(result.verified->record))
                        : std::nullopt,
                    result.reason == Reason::Interrupted ? "interrupted" : "");
        unreported_.push_back(i);
    }

    void Outcome(std::size_t i, const std::string& id, journal::Outcome outcome,
                 std::optional<journal::IpParameters> readBack, std::string detail) {
        outcomes_.push_back({id, {}, outcome, std::move(readBack), std::move(detail)});
        outcomeRows_.push_back(i);
    }

    // Appends the outcomes settled since the last call (one append, one sync), then hands their
    // rows to the face: a row whose outcome the journal could not take carries the warning when
    // the face gets it, and no later step is sent.
    void Flush() {
        if (!outcomes_.empty() && hooks_.journal != nullptr) {
            try {
                hooks_.journal->Finish(outcomes_);
            } catch (const std::exception& error) {
                journalError_ = error.what();
                for (std::size_t i : outcomeRows_) results_[i].journalWarning = journalError_;
            }
        }
        outcomes_.clear();
        outcomeRows_.clear();
        for (std::size_t i : unreported_)
            if (hooks_.settled) hooks_.settled(i, results_[i]);
        unreported_.clear();
    }

    void NotSent(std::size_t i, Reason reason, std::string text) {
        WriteResult& result = results_[i];
        result.status = result.writes > 0 ? WriteStatus::NotVerified : WriteStatus::NotSent;
        result.reason = reason;
        result.text = std::move(text);
        Settle(i);
    }

    // Enters the sends in the journal; returns, for each, its id (empty when refused: `refusedBy`
    // then names the other run's entry) or raises what the journal raised.
    std::vector<journal::Begun> Enter(const std::vector<journal::PlannedSend>& sends) {
        if (hooks_.journal == nullptr || sends.empty())
            return std::vector<journal::Begun>(sends.size());
        return hooks_.journal->Begin(sends);
    }

    // Enters the rows in the journal: those it could not take are settled NotSent.
    std::vector<std::size_t> Journal(const std::vector<std::size_t>& rows) {
        if (hooks_.journal == nullptr || rows.empty()) return rows;
        std::vector<journal::PlannedSend> sends;
        for (std::size_t i : rows)
            sends.push_back(
                {results_[i].device->record, plan_.requests[i],
                 sender_->Through(results_[i].device->interfaceIndex, settings_.interfaces),
                 plan_.rows[i].undoes, plan_.rows[i].replaces});
        try {
            const std::vector<journal::Begun> begun = Enter(sends);
            std::vector<std::size_t> entered;
            for (std::size_t k = 0; k < rows.size(); ++k) {
                const std::size_t i = rows[k];
                if (!begun[k].writtenSinceBy.empty()) {
                    // Another run wrote the device, or asked for its address, after this one
                    // looked: what it planned no longer holds.
                    results_[i].status = WriteStatus::Refused;
                    results_[i].reason = Reason::WrittenMeanwhile;
                    results_[i].text = begun[k].writtenSinceBy;
                    Settle(i);
                    continue;
                }
                results_[i].journalId = begun[k].id;
                entered.push_back(i);
            }
            return entered;
        } catch (const std::exception& error) {
            for (std::size_t i : rows) NotSent(i, Reason::JournalFailed, error.what());
            return {};
        }
    }

    // A swap or rotation goes out whole or not at all: when a row of `step` in one is settled
    // before its send (refused, not journalled, its partner failed), the others are not sent.
    std::vector<std::size_t> WholeCycles(const std::vector<std::size_t>& step,
                                         const std::vector<std::size_t>& rows) {
        std::map<std::size_t, std::size_t> blocked;  // cycle -> a row of it that is settled
        for (std::size_t i : step)
            if (CycleOf(i) != NoCycle && done_[i]) blocked.emplace(CycleOf(i), i);
        if (blocked.empty()) return rows;
        std::vector<std::size_t> kept;
        for (std::size_t i : rows) {
            const auto it = blocked.find(CycleOf(i));
            if (it == blocked.end()) {
                kept.push_back(i);
                continue;
            }
            results_[i].otherMac = plan_.rows[it->second].mac;
            results_[i].otherRow = it->second;
            NotSent(i, Reason::PartnerNotVerified, {});
        }
        return kept;
    }

    void Step(const std::vector<std::size_t>& step, const std::vector<std::size_t>& rows) {
        std::vector<std::size_t> pending = WholeCycles(step, Journal(rows));
        const bool cycles = std::any_of(pending.begin(), pending.end(),
                                        [&](std::size_t i) { return CycleOf(i) != NoCycle; });
        const int attempts = 1 + std::max(0, settings_.retries);
        for (int attempt = 1; attempt <= attempts && !pending.empty(); ++attempt) {
            progress_.attempt = attempt;
            if (attempt > 1 && !cycles && Stop()) {
                for (std::size_t i : pending) NotSent(i, Reason::Interrupted, {});
                return;
            }
            // Every send of the step goes out, a stop or not: a stop cut into a swap would
            // leave two devices on one address.
            std::vector<std::size_t> sent;
            for (std::size_t i : pending)
                if (Send(i, attempt)) sent.push_back(i);
            pending = std::move(sent);
            if (pending.empty()) break;
            if (!settings_.verify) {
                for (std::size_t i : pending) {
                    results_[i].status = WriteStatus::Written;
                    results_[i].reason = Reason::NotChecked;
                    if (CycleOf(i) == NoCycle) Settle(i);
                }
                pending.clear();
                break;
            }
            if (!cycles && Stop()) {
                for (std::size_t i : pending) NotSent(i, Reason::Interrupted, {});
                return;
            }
            // A step with a swap is verified to its end (the search ends as soon as every row
            // reports); a stop then only spares it the retries.
            pending = Verify(pending, attempt == attempts || (cycles && Stop()), !cycles);
            // What this search settled is journalled (one append) and shown before the retries.
            Flush();
        }
        if (cycles) SettleCycles(rows);
    }

    // One send of row `i`; false when it is settled (nothing could leave at all).
    bool Send(std::size_t i, int attempt) {
        WriteResult& result = results_[i];
        const DeviceRow& device = *result.device;
        if (attempt == 1 && device.View().WriteProtected() && hooks_.writingProtected)
            hooks_.writingProtected(i);
        const int sent = SendRequest(plan_.requests[i], device, result.text);
        const bool first = result.writes == 0;
        result.writes += sent;
        if (sent > 0 && first) {
            ++progress_.written;
            Report();
        }
        if (result.writes == 0) {
            NotSent(i, Reason::SendFailed, result.text);
            return false;
        }
        return true;
    }

    // The datagrams that left; `why` says why none did.
    int SendRequest(const ConfigDatagram& request, const DeviceRow& device, std::string& why) {
        ConfigSend send;
        try {
            send = sender_->Send(request, device.interfaceIndex, settings_.interfaces);
            if (send.sent == 0)
                why = send.error != 0 ? std::strerror(send.error) : "no interface can send it";
        } catch (const Exception& error) {
            why = error.Message();
        }
        return send.sent;
    }

    // One verification search, until every device of `expected` reports what it is to, or the
    // listen ends (or a stop, with `stoppable`). For each, the reply that shows it done, or
    // null; `answers` gets every reply for it. Raises Exception as SearchRows does.
    std::vector<const DeviceRow*> Search(const Expected& expected, bool stoppable,
                                         SearchOutcome& check,
                                         std::vector<std::vector<const DeviceRow*>>& answers) {
        // The rows still waited for, by MAC address; each reply is looked at once as it comes.
        std::unordered_map<std::uint64_t, std::vector<std::size_t>> waiting;
        for (std::size_t k = 0; k < expected.rows.size(); ++k)
            waiting[MacKey(expected.devices[k]->Mac())].push_back(k);
        std::vector<bool> reported(expected.rows.size(), false);
        std::size_t outstanding = expected.rows.size(), looked = 0;
        RowSearch search;
        search.listenMs = settings_.listenMs;
        search.interfaces = settings_.interfaces;
        if (stoppable) search.stopRequested = hooks_.stopRequested;
        search.complete = [&](const std::vector<DeviceRow>& seen) {
            for (; looked < seen.size(); ++looked) {
                const DeviceRow& reply = seen[looked];
                const auto it = waiting.find(MacKey(reply.Mac()));
                if (it == waiting.end()) continue;
                for (std::size_t k : it->second)
                    if (!reported[k] && ThroughSameInterface(reply, *expected.devices[k]) &&
                        ReportsTarget(reply, expected.want[k])) {
                        reported[k] = true;
                        --outstanding;
                    }
            }
            return outstanding == 0;
        };
        check = SearchRows(platform_, search);
        const Replies replies(check.rows);
        std::vector<const DeviceRow*> done(expected.rows.size(), nullptr);
        answers.assign(expected.rows.size(), {});
        for (std::size_t k = 0; k < expected.rows.size(); ++k) {
            answers[k] = replies.Of(*expected.devices[k]);
            for (const DeviceRow* r : answers[k])
                if (ReportsTarget(*r, expected.want[k])) {
                    done[k] = r;
                    break;
                }
        }
        return done;
    }

    // The verification search: ends once every row of `rows` reports its values. Returns the
    // rows still to be written again; with `last`, settles them NotVerified. Rows of a swap are
    // left for SettleCycles.
    std::vector<std::size_t> Verify(const std::vector<std::size_t>& rows, bool last,
                                    bool stoppable) {
        progress_.verifying = true;
        Report();
        Expected expected;
        for (std::size_t i : rows) {
            expected.rows.push_back(i);
            expected.devices.push_back(&*results_[i].device);
            expected.want.push_back(*results_[i].target);
        }
        SearchOutcome check;
        std::vector<std::vector<const DeviceRow*>> answers;
        std::vector<const DeviceRow*> done;
        try {
            done = Search(expected, stoppable, check, answers);
        } catch (const Exception& error) {
            progress_.verifying = false;
            for (std::size_t i : rows) {
                if (CycleOf(i) == NoCycle) {
                    NotSent(i, Reason::VerifySearchFailed, error.Message());
                    continue;
                }
                results_[i].status = WriteStatus::NotVerified;
                results_[i].reason = Reason::VerifySearchFailed;
                results_[i].text = error.Message();
            }
            return {};
        }
        progress_.verifying = false;
        std::vector<std::size_t> again;
        for (std::size_t k = 0; k < rows.size(); ++k) {
            const std::size_t i = rows[k];
            WriteResult& result = results_[i];
            const bool alone = CycleOf(i) == NoCycle;
            if (done[k] != nullptr) {
                result.status = WriteStatus::Verified;
                result.reason = Reason::Confirmed;
                result.verified = *done[k];
                ++progress_.verified;
                if (alone) Settle(i);
                continue;
            }
            if (check.stopped) {
                NotSent(i, Reason::Interrupted, {});
                continue;
            }
            result.status = WriteStatus::NotVerified;
            if (answers[k].empty()) {
                result.reason = Reason::NoVerifyAnswer;
            } else {
                result.verified = *answers[k].back();
                result.reason = answers[k].back()->View().WriteProtected() ? Reason::Protected
                                                                           : Reason::StillReports;
            }
            if (!last)
                again.push_back(i);
            else if (alone)
                Settle(i);
        }
        Report();
        return again;
    }

    // The rows of the swaps and rotations of a step, once their sends and checks are over: a
    // swap whose rows all verified is done; in one that did not, the rows that verified are
    // written back to their previous values (each write back journalled as an undo of the
    // row's entry), so that no two devices end on one address. Whatever is left sharing an
    // address is named.
    void SettleCycles(const std::vector<std::size_t>& rows) {
        std::map<std::size_t, std::vector<std::size_t>> cycles;
        for (std::size_t i : rows)
            if (CycleOf(i) != NoCycle) cycles[CycleOf(i)].push_back(i);
        std::vector<std::size_t> back;  // rows to write back
        std::map<std::size_t, std::size_t> failedOf;
        for (const auto& [cycle, members] : cycles) {
            const auto failed = std::find_if(members.begin(), members.end(), [&](std::size_t i) {
                return results_[i].status != WriteStatus::Verified &&
                       results_[i].status != WriteStatus::Written;
            });
            if (failed == members.end()) continue;
            for (std::size_t i : members)
                if (results_[i].status == WriteStatus::Verified) {
                    back.push_back(i);
                    failedOf[i] = *failed;
                }
        }
        if (!back.empty()) WriteBack(back, failedOf);
        for (const auto& [cycle, members] : cycles) {
            NameShared(members);
            for (std::size_t i : members)
                if (!done_[i])
                    Settle(i, results_[i].reason != Reason::RolledBack &&
                                  results_[i].reason != Reason::RollbackNotVerified);
        }
    }

    void WriteBack(const std::vector<std::size_t>& rows,
                   const std::map<std::size_t, std::size_t>& failedOf) {
        // The forward writes verified: their outcomes go in before the writes back.
        std::vector<journal::PlannedSend> sends;
        for (std::size_t i : rows) {
            const WriteResult& result = results_[i];
            if (!result.journalId.empty())
                Outcome(i, result.journalId, journal::Outcome::Verified,
                        journal::SavedParameters(result.verified->record), {});
            sends.push_back({result.verified->record,
                             MakeConfigRequest(result.device->record),
                             sender_->Through(result.device->interfaceIndex, settings_.interfaces),
                             result.journalId,
                             {}});
        }
        std::vector<journal::Begun> begun;
        std::string journalFailed;
        try {
            Flush();
            begun = Enter(sends);
        } catch (const std::exception& error) {
            journalFailed = error.what();
        }
        Expected expected;
        std::vector<std::string> ids(rows.size());
        for (std::size_t k = 0; k < rows.size(); ++k) {
            const std::size_t i = rows[k];
            WriteResult& result = results_[i];
            result.status = WriteStatus::NotVerified;
            result.reason = Reason::RollbackNotVerified;
            result.otherMac = plan_.rows[failedOf.at(i)].mac;
            result.otherRow = failedOf.at(i);
            result.text = journalFailed;
            if (!journalFailed.empty() || !begun[k].writtenSinceBy.empty()) {
                if (journalFailed.empty()) result.text = begun[k].writtenSinceBy;
                continue;
            }
            ids[k] = begun[k].id;
            expected.rows.push_back(k);
            expected.devices.push_back(&*result.device);
            expected.want.push_back(TargetOf(result.device->record));
        }
        std::vector<int> writes(rows.size(), 0);
        std::vector<const DeviceRow*> done(rows.size(), nullptr);
        std::vector<std::optional<DeviceRow>> last(rows.size());
        const int attempts = 1 + std::max(0, settings_.retries);
        for (int attempt = 1; attempt <= attempts && !expected.rows.empty(); ++attempt) {
            Expected sent;
            for (std::size_t e = 0; e < expected.rows.size(); ++e) {
                const std::size_t k = expected.rows[e];
                const std::size_t i = rows[k];
                std::string why;
                const int out = SendRequest(MakeConfigRequest(results_[i].device->record),
                                            *results_[i].device, why);
                writes[k] += out;
                results_[i].writes += out;
                if (writes[k] == 0) {
                    results_[i].text = why;
                    continue;
                }
                sent.rows.push_back(k);
                sent.devices.push_back(expected.devices[e]);
                sent.want.push_back(expected.want[e]);
            }
            if (sent.rows.empty()) break;
            SearchOutcome check;
            std::vector<std::vector<const DeviceRow*>> answers;
            std::vector<const DeviceRow*> found;
            try {
                found = Search(sent, false, check, answers);
            } catch (const Exception& error) {
                for (std::size_t k : sent.rows) results_[rows[k]].text = error.Message();
                break;
            }
            Expected again;
            for (std::size_t e = 0; e < sent.rows.size(); ++e) {
                const std::size_t k = sent.rows[e];
                if (found[e] != nullptr) {
                    last[k] = *found[e];
                    done[k] = &*last[k];
                    continue;
                }
                if (!answers[e].empty()) last[k] = *answers[e].back();
                again.rows.push_back(k);
                again.devices.push_back(sent.devices[e]);
                again.want.push_back(sent.want[e]);
            }
            expected = std::move(again);
            if (Stop()) break;
        }
        for (std::size_t k = 0; k < rows.size(); ++k) {
            const std::size_t i = rows[k];
            WriteResult& result = results_[i];
            if (done[k] != nullptr) {
                result.reason = Reason::RolledBack;
                result.text = ids[k];
            }
            if (last[k]) result.verified = *last[k];
            if (ids[k].empty()) continue;
            const journal::Outcome outcome = done[k] != nullptr ? journal::Outcome::Verified
                                             : writes[k] > 0    ? journal::Outcome::NotVerified
                                                                : journal::Outcome::NotSent;
            Outcome(
                i, ids[k], outcome,
                last[k] ? std::optional(journal::SavedParameters(last[k]->record)) : std::nullopt,
                "written back: its swap did not complete");
        }
    }

    static Target TargetOf(const ConfigDatagram& record) {
        const DeviceRecord r(record);
        return {r.AfterRebootIp(), r.AfterRebootMask(), r.AfterRebootGateway(),
                record[field::SavedFlags]};
    }

    // Where a row's device ends after reboot as far as the run saw, if it knows.
    std::optional<Ipv4Address> EndAddress(std::size_t i) const {
        const WriteResult& result = results_[i];
        if (result.status == WriteStatus::Verified || result.status == WriteStatus::Written)
            return result.target->ip;
        if (result.verified) return result.verified->View().AfterRebootIp();
        if (result.writes == 0 && result.device) return result.device->View().AfterRebootIp();
        return std::nullopt;
    }

    void NameShared(const std::vector<std::size_t>& members) {
        for (std::size_t i : members) {
            const auto mine = EndAddress(i);
            if (!mine) continue;
            for (std::size_t j : members)
                if (j != i && EndAddress(j) == mine)
                    results_[i].sharesAddressWith.push_back(plan_.rows[j].mac);
        }
    }

    Platform& platform_;
    const Plan& plan_;
    const CarrySettings& settings_;
    const CarryHooks& hooks_;
    std::vector<WriteResult> results_;
    std::vector<bool> done_;
    std::optional<ConfigSender> sender_;
    Progress progress_;
    std::vector<journal::OutcomeEntry> outcomes_;  // not yet appended
    std::vector<std::size_t> outcomeRows_;         // the row of each
    std::vector<std::size_t> unreported_;          // settled, not yet handed to the face
    std::string journalError_;                     // the journal could not take outcomes
};

}  // namespace

const char* WriteStatusName(WriteStatus status) {
    switch (status) {
        case WriteStatus::Verified:
            return "verified";
        case WriteStatus::Written:
            return "written";
        case WriteStatus::Unchanged:
            return "unchanged";
        case WriteStatus::WouldWrite:
            return "would_write";
        case WriteStatus::NotFound:
            return "not_found";
        case WriteStatus::Refused:
            return "refused";
        case WriteStatus::DuplicateMac:
            return "duplicate_mac";
        case WriteStatus::AddressConflict:
            return "address_conflict";
        case WriteStatus::WriteProtected:
            return "write_protected";
        case WriteStatus::NotSent:
            return "not_sent";
        case WriteStatus::NotVerified:
            return "not_verified";
    }
    return "";
}

bool WasSent(const WriteResult& result) { return result.writes > 0; }

std::vector<WriteResult> Carry(Platform& platform, const Plan& plan, const CarrySettings& settings,
                               const CarryHooks& hooks) {
    return Run(platform, plan, settings, hooks).Go();
}

UncheckedWrite WriteUnchecked(Platform& platform, const ConfigDatagram& device,
                              const ConfigDatagram& request, unsigned interfaceIndex,
                              journal::RunJournal* journal) {
    UncheckedWrite write;
    std::string id;
    if (journal != nullptr) {
        // The interfaces it leaves through: the one the device answered on, or every one that
        // can broadcast when the system did not say.
        std::vector<std::string> through;
        for (const NetworkInterface& via : BroadcastInterfaces(platform.sockets))
            if (interfaceIndex == 0 || via.index == interfaceIndex) through.push_back(via.name);
        try {
            id = journal->Begin({{device, request, through, {}, {}}}).front().id;
            write.journalled = true;
        } catch (const std::exception& error) {
            write.journalError = error.what();
        }
    }
    const auto outcome = [&](journal::Outcome result) {
        if (id.empty()) return;
        try {
            journal->Finish({{id, {}, result, std::nullopt, {}}});
        } catch (const std::exception& error) {
            write.journalError = error.what();
        }
    };
    try {
        write.send = ConfigSender(platform.sockets).Send(request, interfaceIndex);
    } catch (...) {
        outcome(journal::Outcome::NotSent);
        throw;
    }
    outcome(write.send.sent > 0 ? journal::Outcome::Written : journal::Outcome::NotSent);
    return write;
}

}  // namespace kelvaro::write
