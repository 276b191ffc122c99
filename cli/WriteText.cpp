/*
 * Turns the write layer's results into the text kelvaro-cli shows for them. ReasonDetail maps each
 * Reason to one sentence built from the row's MAC address and address, the other device or plan
 * row involved, and the option that would change the outcome. ResultNotes adds remarks that can
 * hold beside any reason, and ResultDetail joins the two. ChangeText and ResultChange render a
 * write's after-reboot change field by field, and the local helpers Join and Described format
 * interface lists and a device's after-reboot values for those sentences.
 */
#include "WriteText.h"

#include <algorithm>

#include "ConfigDatagram.h"
#include "DeviceRecord.h"
#include "DeviceRows.h"
#include "JournalEntry.h"
#include "Output.h"

namespace kelvaro::cli {

using write::Reason;
using write::WriteStatus;

// Shared by both wordings of Reason::Protected below, so the advice reads the same whether the
// device reported protection before the write or still had it in force afterwards.
const char* const LiftWriteProtection =
    "lift it at the device: fit the jumper on its WP pins or press its WP button, then "
    "write again";

namespace {

// Appended to the reasons that --force overrides: the address rule and the reasons where an
// address is held by another device or host.
constexpr char Force[] = " (--force writes it all the same)";

// Separates names with ", " and shows an empty name as "(unknown)". An empty list gives an empty
// string, so the sentence ends straight after "interfaces".
std::string Join(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        if (!text.empty()) text += ", ";
        text += name.empty() ? "(unknown)" : name;
    }
    return text;
}

// Reads the row's after-reboot address, mask and gateway through its record view, laid out like
// ParametersText.
std::string Described(const DeviceRow& row) {
    const DeviceRecord r = row.View();
    return FormatAddress(r.AfterRebootIp()) + " mask " + FormatAddress(r.AfterRebootMask()) +
           " gateway " + FormatAddress(r.AfterRebootGateway());
}

}  // namespace

std::string ParametersText(const journal::IpParameters& p) {
    return FormatAddress(p.ip) + " mask " + FormatAddress(p.mask) + " gateway " +
           FormatAddress(p.gateway);
}

// Builds each changed field as "old<arrow>new" in a fixed order (address, gateway, then address
// modes) and joins them with ", ".
std::string ChangeText(const journal::IpParameters& from, const journal::IpParameters& to,
                       const std::string& arrow) {
    std::vector<std::string> parts;
    // The address part appears when either the address or the mask differs. A changed mask puts
    // the prefix length on both sides, so the two sides stay comparable.
    if (from.ip != to.ip || from.mask != to.mask) {
        const bool maskChanged = from.mask != to.mask;
        const auto address = [&](const journal::IpParameters& p) {
            return maskChanged ? AddressWithPrefix(p.ip, p.mask) : FormatAddress(p.ip);
        };
        std::string after = address(to);
        if (std::equal(from.ip.begin(), from.ip.begin() + 3, to.ip.begin()))
            after = after.substr(after.find('.', after.find('.', after.find('.') + 1) + 1));
        parts.push_back(address(from) + arrow + after);
    }
    if (from.gateway != to.gateway)
        parts.push_back("gateway " + FormatAddress(from.gateway) + arrow +
                        FormatAddress(to.gateway));
    // Every mode other than Dhcp and IpGleaning is checked against the AutoIp bit. Only modes
    // whose bit differs between the two sides are listed, each as the mode's name, its old state,
    // the arrow and its new state.
    for (const AddressMode mode : AddressModes) {
        const std::uint8_t bit = mode == AddressMode::Dhcp         ? flag::Dhcp
                                 : mode == AddressMode::IpGleaning ? flag::IpGleaning
                                                                   : flag::AutoIp;
        if ((from.flags & bit) == (to.flags & bit)) continue;
        parts.push_back(std::string(AddressModeName(mode)) + ((from.flags & bit) ? " on" : " off") +
                        arrow + ((to.flags & bit) ? "on" : "off"));
    }
    // Equal parameters on every field give "unchanged" rather than an empty string.
    if (parts.empty()) return "unchanged";
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
    return text;
}

std::string ResultChange(const write::WriteResult& result, const std::string& arrow) {
    // "-" whenever either side is unknown, that is, no device answered or there is no target.
    if (!result.device || !result.target) return "-";
    // The starting side is what SavedParameters reads from the device's record. The target side
    // carries its flags too, so address-mode changes also show.
    const journal::IpParameters from = journal::SavedParameters(result.device->record);
    const journal::IpParameters to{result.target->ip, result.target->mask, result.target->gateway,
                                   result.target->flags};
    return ChangeText(from, to, arrow);
}

namespace {

// Computes the pieces the sentences share. The other row's label is added only when the result
// names a row and a naming function was given; the address is the target's, else the row's
// requested one, else empty.
std::string ReasonDetail(const write::WriteRequest& row, const write::WriteResult& result,
                         const RowName& rowName) {
    const std::string mac = FormatMacAddress(row.mac);
    const std::string other = result.otherMac ? FormatMacAddress(*result.otherMac) : "";
    const std::string otherRow =
        result.otherRow && rowName ? " (" + rowName(*result.otherRow) + ")" : "";
    const std::string ip = result.target ? FormatAddress(result.target->ip)
                           : row.ip      ? FormatAddress(*row.ip)
                                         : std::string();
    switch (result.reason) {
        // These reasons mean success. They give text only for an Unchanged status, so a verified
        // or written row has no reason of its own.
        case Reason::None:
        case Reason::Confirmed:
        case Reason::AlreadySet:
            return result.status == WriteStatus::Unchanged
                       ? "the device already reports these values; nothing to write"
                       : "";
        case Reason::NoDevice:
            return "no device with MAC address " + mac + " answered" +
                   (row.interface.empty() ? "" : " through " + row.interface) +
                   "; 'kelvaro-cli search' lists the devices that do";
        case Reason::SeveralInterfaces:
            return "MAC address " + mac + " answers through interfaces " + Join(result.interfaces) +
                   "; name one with --interface";
        case Reason::SeveralSenders:
            return "devices at " + std::to_string(result.count) +
                   " addresses answer with MAC address " + mac + "; a write would reach them all";
        case Reason::AddressRule:
            return result.text + Force;
        // Both duplicate-in-plan reasons name the earlier row through rowName.
        case Reason::MacTwiceInPlan:
            return "MAC address " + mac + " is already on " + rowName(*result.otherRow);
        case Reason::AddressTwiceInPlan:
            return "address " + ip + " is already on " + rowName(*result.otherRow);
        case Reason::NoSwitch:
            return "device " + mac + " has no " + result.text +
                   " switch (its capabilities do not list it)";
        case Reason::WrittenAgain:
            return "device " + mac + " was written again after " + row.undoes + " (by " +
                   result.text + ") (--force undoes it all the same)";
        // Compares what the device reports now against what the journal entry being undone
        // expected to find. Either side falls back to fixed wording or empty text when it is
        // missing.
        case Reason::ChangedSince:
            return "device " + mac + " now reports after-reboot " +
                   (result.device ? Described(*result.device) : std::string("other values")) +
                   ", not the " + (row.expected ? ParametersText(*row.expected) : "") + " that " +
                   row.undoes + " wrote (--force undoes it all the same)";
        case Reason::WrittenMeanwhile:
            return "device " + mac + " was written by another run (journal entry " + result.text +
                   ") after this one looked at it; nothing was sent (run it again to see the "
                   "device as it is now)";
        case Reason::StillAnswers:
            return "device " + other +
                   ", the one to be replaced, still answers; writing its values into " + mac +
                   " would put two devices on one address";
        case Reason::NothingSentByEntry:
            return "entry " + row.undoes + " sent nothing: nothing to undo";
        case Reason::HeldNow:
            return "address " + ip + " is held by device " + other + " now" + Force;
        case Reason::HeldAfterReboot:
            return "address " + ip + " is held by device " + other + " after its reboot" + Force;
        case Reason::HeldAfterRun:
            return "address " + ip + " is held by device " + other + " after this run" + Force;
        case Reason::HeldByPartner:
            return "address " + ip + " stays with device " + other + otherRow +
                   ", whose own row is not written; writing this one would give both devices "
                   "one address" +
                   Force;
        case Reason::PartnerAbsent:
            return "device " + other + otherRow +
                   ", which is to take this device's address, did not answer and may still hold " +
                   ip + Force;
        case Reason::HeldByThisMachine:
            return "address " + ip + " is this machine's address on " +
                   (result.interfaces.empty() ? std::string("(unknown)") : result.interfaces[0]) +
                   Force;
        case Reason::HeldByOtherHost:
            return "address " + ip + " is held by another host on the device's segment (" + other +
                   " answered the address probe)" + Force;
        // The status decides the wording: WriteProtected means the device reported protection and
        // would ignore the write; otherwise protection was still in force after the attempt.
        case Reason::Protected:
            return result.status == WriteStatus::WriteProtected
                       ? "device " + mac +
                             " reports write protection and would ignore the write; " +
                             LiftWriteProtection
                       : std::string("write protection still in force; ") + LiftWriteProtection;
        case Reason::DryRun:
            return "nothing sent (--dry-run)";
        case Reason::NotChecked:
            return "sent, not checked (--no-verify)";
        case Reason::JournalFailed:
            return result.text + "; nothing was sent (--no-journal writes without it)";
        case Reason::SendFailed:
            return "nothing was sent: " + result.text;
        case Reason::RolledBack:
            return "verified, then written back to its previous values (journal entry " +
                   result.text + ") because device " + other + otherRow +
                   " of its swap did not take its write";
        case Reason::RollbackNotVerified:
            return "verified, but device " + other + otherRow +
                   " of its swap did not take its write, and the write back to its previous "
                   "values was not verified" +
                   (result.text.empty() ? std::string() : ": " + result.text);
        case Reason::PartnerNotVerified:
            return "not sent: device " + other + otherRow + " had to move off address " + ip +
                   " first and was not verified";
        // The write count tells whether anything went out before the interrupt, since a sent write
        // leaves only its verification unfinished.
        case Reason::Interrupted:
            return result.writes > 0 ? "sent; verification abandoned (interrupted)"
                                     : "not sent (interrupted)";
        case Reason::NoVerifyAnswer:
            return "the device did not answer the verification search; search again with a "
                   "longer --timeout, or check the cable";
        case Reason::StillReports:
            return "the device still reports after-reboot " +
                   (result.verified ? Described(*result.verified) : std::string()) +
                   "; try again with more --retries";
        case Reason::VerifySearchFailed:
            return "sent, but the verification search failed: " + result.text;
    }
    // Reached only for a reason value outside the cases above, which yields no text.
    return "";
}

}  // namespace

// The separator "; " goes in only when both parts are present. For example, a dry-run reason with
// no notes gives just "nothing sent (--dry-run)".
std::string ResultDetail(const write::WriteRequest& row, const write::WriteResult& result,
                         const RowName& rowName) {
    const std::string reason = ReasonDetail(row, result, rowName);
    const std::string notes = ResultNotes(row, result);
    return reason.empty() || notes.empty() ? reason + notes : reason + "; " + notes;
}

std::string ResultNotes(const write::WriteRequest& row, const write::WriteResult& result) {
    std::string text;
    // Each note after the first is preceded by "; ", matching the separator ResultDetail uses.
    const auto add = [&](const std::string& note) { text += (text.empty() ? "" : "; ") + note; };
    // A non-empty interfaceNow means the entry's interface is missing on this host and the device
    // was reached through another one; the note names both interfaces.
    if (!result.interfaceNow.empty())
        add("the entry went out of " + row.interface +
            ", which this host does not have; the "
            "device answers here through " +
            result.interfaceNow);
    // The MAC addresses are joined with ", ". An undo (row.undoes set) says the shared address was
    // recorded in the journal; a fresh write says the devices end on one after-reboot address.
    if (!result.sharesAddressWith.empty()) {
        std::string others;
        for (const MacAddress& mac : result.sharesAddressWith)
            others += (others.empty() ? "" : ", ") + FormatMacAddress(mac);
        const std::string ip = result.target ? FormatAddress(result.target->ip) : std::string();
        add(!row.undoes.empty() ? "returns to address " + ip + ", which it shared with device " +
                                      others + " when the journal recorded it"
                                : "ends on one after-reboot address with device " + others);
    }
    return text;
}

}  // namespace kelvaro::cli
