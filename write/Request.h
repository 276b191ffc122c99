#pragma once

// What a write is asked to do and what became of it, as values: each face (the window,
// kelvaro-cli and through it Ansible) words the results its own way from the status, the reason
// and the subjects named here.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ConfigDatagram.h"
#include "FoundDevices.h"
#include "JournalEntry.h"
#include "SocketLayer.h"

namespace kelvaro::write {

// Address-mode switches to set: the bits of `change` (within flag::Switches) take their value
// from `on`; every other bit stays as the device reports it.
struct SwitchChange {
    std::uint8_t change = 0;
    std::uint8_t on = 0;
    bool operator==(const SwitchChange&) const = default;
};

// One row of a plan: the device with `mac` (through `interface` when it is named) is to report
// these after-reboot values. A value not given stays as the device reports it.
struct WriteRequest {
    MacAddress mac{};
    std::string interface;  // empty: wherever the device answers
    std::optional<Ipv4Address> ip;
    std::optional<Ipv4Address> mask;
    std::optional<Ipv4Address> gateway;
    SwitchChange switches;
    // Set for an undo: the after-reboot values the undone write left in the device. A device that
    // reports anything else has been changed since, and is not written without `force`.
    std::optional<journal::IpParameters> expected;
    std::string undoes;  // the journal id an undo reverses
    // Set for a replacement: the MAC address (as the journal writes it) of the device whose
    // values this row gives its device.
    std::string replaces;
};

enum class WriteStatus {
    Verified,         // the device reports the new values
    Written,          // sent, not checked (no verification asked for)
    Unchanged,        // the device already reports the values: nothing sent
    WouldWrite,       // planned (a dry run ends here): would be sent
    NotFound,         // no device answered with the MAC address
    Refused,          // the values break a rule, or the row cannot be done safely
    DuplicateMac,     // more than one device answers with the MAC address
    AddressConflict,  // another device or this machine holds the address at the end
    WriteProtected,   // dry run: the device reports write protection
    NotSent,          // no Config request left for this row
    NotVerified,      // sent, but the device does not report the new values
};

enum class Reason {
    None,
    NoDevice,             // NotFound: no device answered (through `interface`, when named)
    SeveralInterfaces,    // DuplicateMac: `interfaces` names where it answers
    SeveralSenders,       // DuplicateMac: `count` devices at different addresses
    AddressRule,          // Refused: `text` names the rule broken
    MacTwiceInPlan,       // Refused: `otherRow` names the same device
    AddressTwiceInPlan,   // Refused: `otherRow` asks for the same address
    NoSwitch,             // Refused: the device lacks the switch `text` ("dhcp", ...)
    WrittenAgain,         // Refused (undo): `text` is the later entry's id
    ChangedSince,         // Refused (undo): the device reports `device` values, not `expected`
    WrittenMeanwhile,     // Refused: another run wrote the device after this one looked; its
                          // entry is `text`
    NothingSentByEntry,   // Unchanged (undo): the undone entry sent nothing
    HeldNow,              // AddressConflict: `otherMac` holds the address now
    HeldAfterReboot,      // AddressConflict: `otherMac` holds it after its reboot
    HeldAfterRun,         // AddressConflict: the plan gives it to `otherMac` as well
    HeldByPartner,        // AddressConflict: `otherMac`, a row of this plan that will not be
                          // written (`otherRow`), keeps it
    PartnerAbsent,        // AddressConflict: `otherMac` (`otherRow`) is to take this device's
                          // address but did not answer, so it may still hold this one's target
    HeldByThisMachine,    // AddressConflict: this machine's address on `interfaces[0]`
    HeldByOtherHost,      // AddressConflict: a host that is no found device (`otherMac`, its
                          // link address) answered the address-conflict probe for the address
    StillAnswers,         // Refused (replacement): `otherMac`, the device to be replaced, still
                          // answers; two devices would hold one address
    AlreadySet,           // Unchanged: the device reports the values already
    Protected,            // WriteProtected, or NotVerified: write protection in force
    DryRun,               // WouldWrite
    NotChecked,           // Written: verification was not asked for
    JournalFailed,        // NotSent: the entry could not be journalled (`text`)
    SendFailed,           // NotSent: `text` is the system's reason
    PartnerNotVerified,   // NotSent: `otherMac` (`otherRow`) had to move first and did not
    RolledBack,           // NotVerified: verified, then written back to its previous values
                          // because `otherMac` (`otherRow`) of its swap or rotation did not
                          // take its write; the write back is journal entry `text`
    RollbackNotVerified,  // NotVerified: as RolledBack, but the device did not report its
                          // previous values again (`verified` holds what it reports)
    Interrupted,          // NotSent or NotVerified: the run was stopped
    NoVerifyAnswer,       // NotVerified: no answer to the verification search
    StillReports,         // NotVerified: `verified` holds what the device reports
    VerifySearchFailed,   // NotVerified: `text` says why the search failed
    Confirmed,            // Verified
};

// The after-reboot values a row ends with.
struct Target {
    Ipv4Address ip{};
    Ipv4Address mask{};
    Ipv4Address gateway{};
    std::uint8_t flags = 0;  // the whole SavedFlags byte
    bool operator==(const Target&) const = default;
};

struct WriteResult {
    WriteStatus status = WriteStatus::NotFound;
    Reason reason = Reason::None;
    int writes = 0;    // Config datagrams that left
    std::string text;  // the rule, the system's reason, the switch, an id
    std::optional<MacAddress> otherMac;
    std::optional<std::size_t> otherRow;
    std::vector<std::string> interfaces;
    std::size_t count = 0;
    std::optional<DeviceRow> device;    // as the search found it
    std::optional<DeviceRow> verified;  // as the verification search found it
    std::optional<Target> target;       // what the device is to report after reboot
    // Other devices that end on this row's after-reboot address: an undo that returns several
    // devices to the one address they all held before, or a swap that could be neither
    // completed nor written back.
    std::vector<MacAddress> sharesAddressWith;
    // The row named an interface this host does not have (an undo of a write made from another
    // host): the device was found through this one instead.
    std::string interfaceNow;
    std::string journalId;
    // The journal could not take this row's outcome (`journalWarning` says why): the write may
    // have reached the device with no record of how it ended.
    std::string journalWarning;
    // The address probe of the run that planned this row: "ran", "skipped" (it could not run:
    // no privilege, for one), or empty when none was asked for.
    std::string probe;
};

// The result's name in every output ("not_verified").
const char* WriteStatusName(WriteStatus status);
// Sent at least once: the device may hold the new values.
bool WasSent(const WriteResult& result);

}  // namespace kelvaro::write
