#include "Transaction.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "Broadcast.h"
#include "ConfigWrite.h"
#include "Exception.h"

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

// The rows of the verification search that stand for `device`: the same MAC address through
// the interface it answered on (any, when the system did not say).
std::vector<const DeviceRow*> Answers(const std::vector<DeviceRow>& rows, const DeviceRow& device) {
    std::vector<const DeviceRow*> found;
    for (const DeviceRow* row : RowsWithMac(rows, device.Mac()))
        if (device.interfaceIndex == 0 || row->interfaceIndex == 0 ||
            row->interfaceIndex == device.interfaceIndex)
            found.push_back(row);
    return found;
}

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
            std::vector<std::size_t> rows;
            for (std::size_t i : step) {
                if (done_[i]) continue;
                const auto failed = FailedPartner(i);
                if (failed) {
                    NotSent(i, Reason::PartnerNotVerified, {});
                    results_[i].otherMac = plan_.rows[*failed].mac;
                    results_[i].otherRow = *failed;
                    continue;
                }
                rows.push_back(i);
            }
            Step(rows);
        }
        FinishJournal();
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

    void Settle(std::size_t i) {
        done_[i] = true;
        ++progress_.settled;
        WriteResult& result = results_[i];
        if (!result.journalId.empty())
            outcomes_.push_back(
                {result.journalId,
                 {},
                 JournalOutcome(result),
                 result.verified ? std::optional(journal::SavedParameters(result.verified->record))
                                 : std::nullopt,
                 std::string(result.reason == Reason::Interrupted ? "interrupted" : "")});
        outcomeRows_.push_back(i);
        if (hooks_.settled) hooks_.settled(i, result);
    }

    void NotSent(std::size_t i, Reason reason, std::string text) {
        WriteResult& result = results_[i];
        result.status = result.writes > 0 ? WriteStatus::NotVerified : WriteStatus::NotSent;
        result.reason = reason;
        result.text = std::move(text);
        Settle(i);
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
            const std::vector<journal::Begun> begun = hooks_.journal->Begin(sends);
            std::vector<std::size_t> entered;
            for (std::size_t k = 0; k < rows.size(); ++k) {
                const std::size_t i = rows[k];
                if (!begun[k].writtenSinceBy.empty()) {
                    // Another run wrote the device after this one looked: what it planned no
                    // longer holds.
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

    void Step(const std::vector<std::size_t>& rows) {
        std::vector<std::size_t> pending = Journal(rows);
        const int attempts = 1 + std::max(0, settings_.retries);
        for (int attempt = 1; attempt <= attempts && !pending.empty(); ++attempt) {
            progress_.attempt = attempt;
            std::vector<std::size_t> sent;
            for (std::size_t i : pending) {
                if (Stop()) {
                    NotSent(i, Reason::Interrupted, {});
                    continue;
                }
                if (!Send(i, attempt)) continue;
                sent.push_back(i);
            }
            pending = std::move(sent);
            if (pending.empty()) return;
            if (!settings_.verify) {
                for (std::size_t i : pending) {
                    results_[i].status = WriteStatus::Written;
                    results_[i].reason = Reason::NotChecked;
                    Settle(i);
                }
                return;
            }
            if (Stop()) {
                for (std::size_t i : pending) NotSent(i, Reason::Interrupted, {});
                return;
            }
            pending = Verify(pending, attempt == attempts);
        }
    }

    // One send of row `i`; false when it is settled (nothing could leave at all).
    bool Send(std::size_t i, int attempt) {
        WriteResult& result = results_[i];
        const DeviceRow& device = *result.device;
        if (attempt == 1 && device.View().WriteProtected() && hooks_.writingProtected)
            hooks_.writingProtected(i);
        ConfigSend send;
        std::string why;
        try {
            send = sender_->Send(plan_.requests[i], device.interfaceIndex, settings_.interfaces);
            if (send.sent == 0)
                why = send.error != 0 ? std::strerror(send.error) : "no interface can send it";
        } catch (const Exception& error) {
            why = error.Message();
        }
        const bool first = result.writes == 0;
        result.writes += send.sent;
        if (send.sent > 0 && first) {
            ++progress_.written;
            Report();
        }
        if (result.writes == 0) {
            NotSent(i, Reason::SendFailed, why);
            return false;
        }
        return true;
    }

    // The verification search: ends once every row of `rows` reports its values. Returns the
    // rows still to be written again; with `last`, settles them NotVerified.
    std::vector<std::size_t> Verify(const std::vector<std::size_t>& rows, bool last) {
        progress_.verifying = true;
        Report();
        RowSearch search;
        search.listenMs = settings_.listenMs;
        search.interfaces = settings_.interfaces;
        search.stopRequested = hooks_.stopRequested;
        search.complete = [&](const std::vector<DeviceRow>& seen) {
            return std::all_of(rows.begin(), rows.end(), [&](std::size_t i) {
                const auto answers = Answers(seen, *results_[i].device);
                return std::any_of(answers.begin(), answers.end(), [&](const DeviceRow* r) {
                    return ReportsTarget(*r, *results_[i].target);
                });
            });
        };
        SearchOutcome check;
        try {
            check = SearchRows(platform_, search);
        } catch (const Exception& error) {
            progress_.verifying = false;
            for (std::size_t i : rows) NotSent(i, Reason::VerifySearchFailed, error.Message());
            return {};
        }
        progress_.verifying = false;
        std::vector<std::size_t> again;
        for (std::size_t i : rows) {
            WriteResult& result = results_[i];
            const auto answers = Answers(check.rows, *result.device);
            const auto done = std::find_if(answers.begin(), answers.end(), [&](const DeviceRow* r) {
                return ReportsTarget(*r, *result.target);
            });
            if (done != answers.end()) {
                result.status = WriteStatus::Verified;
                result.reason = Reason::Confirmed;
                result.verified = **done;
                ++progress_.verified;
                Settle(i);
                continue;
            }
            if (check.stopped) {
                NotSent(i, Reason::Interrupted, {});
                continue;
            }
            result.status = WriteStatus::NotVerified;
            if (answers.empty()) {
                result.reason = Reason::NoVerifyAnswer;
            } else {
                result.verified = *answers.back();
                result.reason = answers.back()->View().WriteProtected() ? Reason::Protected
                                                                        : Reason::StillReports;
            }
            if (last)
                Settle(i);
            else
                again.push_back(i);
        }
        Report();
        return again;
    }

    void FinishJournal() {
        if (hooks_.journal == nullptr || outcomes_.empty()) return;
        try {
            hooks_.journal->Finish(outcomes_);
        } catch (const std::exception& error) {
            for (std::size_t i : outcomeRows_)
                if (!results_[i].journalId.empty()) results_[i].journalWarning = error.what();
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
    std::vector<journal::OutcomeEntry> outcomes_;
    std::vector<std::size_t> outcomeRows_;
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
