#pragma once

// The window's write, as a one-row run without verification: the Config request the window
// built leaves once, through the interface where its device answered (every interface that can
// broadcast when the system did not say), and no answer is awaited. Before it leaves, the
// address it gives is checked against the other devices in the list, and the journal entry's
// previous values are what the device held just before: the newer of what the search found and
// the device's later journalled writes (same MAC address, same interfaces), so that writes in a
// row chain and an undo steps back one write at a time.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "Journal.h"
#include "Request.h"
#include "Transaction.h"

namespace kelvaro::write {

// One device of the window's list: its Founded reply and the interface it answered on.
struct ListedDevice {
    ConfigDatagram record{};
    unsigned interfaceIndex = 0;
};

struct WindowWriteResult {
    // Written, NotSent, or AddressConflict (HeldNow / HeldAfterReboot by `otherMac`): nothing
    // was sent then.
    WriteStatus status = WriteStatus::NotSent;
    Reason reason = Reason::None;
    std::optional<MacAddress> otherMac;
    Ipv4Address address{};  // the address the write gives
    UncheckedWrite write;   // what the send did (nothing for a conflict)
};

class WindowWriter {
public:
    // `journalPath` empty: this user's journal.
    explicit WindowWriter(std::string journalPath = {}) : journalPath_(std::move(journalPath)) {}

    // A search begins: later journalled writes of a device stand over what it reports.
    void Searching();

    // Writes `request` into `listed[slot]`. Raises as the send does (the socket library).
    WindowWriteResult Write(Platform& platform, const std::vector<ListedDevice>& listed,
                            std::size_t slot, const ConfigDatagram& request);

    // Why the journal could not be kept for the last write; empty when it was.
    const std::string& JournalProblem() const { return journalProblem_; }

private:
    std::string journalPath_;
    std::optional<journal::JournalMark> since_;
    std::string journalProblem_;
};

}  // namespace kelvaro::write
