#include "WindowWrite.h"

#include <variant>

#include "Broadcast.h"
#include "RunJournal.h"

namespace kelvaro::write {

namespace {

std::vector<std::string> Through(Platform& platform, unsigned interfaceIndex) {
    std::vector<std::string> through;
    for (const NetworkInterface& via : BroadcastInterfaces(platform.sockets))
        if (interfaceIndex == 0 || via.index == interfaceIndex) through.push_back(via.name);
    return through;
}

}  // namespace

void WindowWriter::Searching() {
    try {
        const std::string path =
            journalPath_.empty() ? journal::Journal::DefaultPath() : journalPath_;
        since_ = journal::Journal(path).Mark();
    } catch (const journal::JournalError&) {
        since_.reset();
    }
}

WindowWriteResult WindowWriter::Write(Platform& platform, const std::vector<ListedDevice>& listed,
                                      std::size_t slot, const ConfigDatagram& request) {
    WindowWriteResult result;
    journalProblem_.clear();
    const ListedDevice& device = listed.at(slot);
    const DeviceRecord own(device.record);
    const DeviceRecord wanted(request);
    result.address = wanted.AfterRebootIp();

    // An address another listed device holds, now or after its reboot, is refused before
    // anything is sent: two devices on one address both drop off the network.
    if (result.address != AnyAddress) {
        for (std::size_t j = 0; j < listed.size(); ++j) {
            const DeviceRecord other(listed[j].record);
            if (j == slot || other.Mac() == own.Mac()) continue;
            const Reason held = other.CurrentIp() == result.address       ? Reason::HeldNow
                                : other.AfterRebootIp() == result.address ? Reason::HeldAfterReboot
                                                                          : Reason::None;
            if (held == Reason::None) continue;
            result.status = WriteStatus::AddressConflict;
            result.reason = held;
            result.otherMac = other.Mac();
            return result;
        }
    }

    const std::vector<std::string> through = Through(platform, device.interfaceIndex);
    std::optional<journal::RunJournal> log;
    ConfigDatagram before = device.record;
    std::string path = journalPath_;
    try {
        if (path.empty()) path = journal::Journal::DefaultPath();
        log.emplace(path, "window", "window");
    } catch (const journal::JournalError& error) {
        journalProblem_ = error.what();
    }
    // What this device was given since the search, by this window or any other run: the newest
    // write that may have reached it is what it holds now.
    if (log && since_) {
        try {
            const journal::Reading later = journal::Journal(path).ReadSince(*since_);
            for (const journal::JournalRecord& r : journal::PairEntries(later.entries)) {
                if (r.write.mac != own.Mac() || r.write.interfaces != through) continue;
                if (r.outcome && r.outcome->outcome == journal::Outcome::NotSent) continue;
                WriteAddressAt(before, field::SavedIp, r.write.requested.ip);
                WriteAddressAt(before, field::SavedMask, r.write.requested.mask);
                WriteAddressAt(before, field::SavedGateway, r.write.requested.gateway);
                before[field::SavedFlags] = r.write.requested.flags;
            }
        } catch (const journal::JournalError&) {
            // An unreadable journal cannot take the entry either: the append says why.
        }
    }
    result.write =
        WriteUnchecked(platform, before, request, device.interfaceIndex, log ? &*log : nullptr);
    if (journalProblem_.empty()) journalProblem_ = result.write.journalError;
    result.status = result.write.send.sent > 0 ? WriteStatus::Written : WriteStatus::NotSent;
    return result;
}

}  // namespace kelvaro::write
