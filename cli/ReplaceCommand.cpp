// kelvaro-cli replace: a new device takes the address, mask, gateway and address modes of one
// that is gone. The values are gathered here (the journal, the snapshots, what was typed); which
// of them count, what refuses the replacement and the write itself are the write layer's.

#include <algorithm>

#include "CommandTable.h"
#include "JournalRecords.h"
#include "Replacement.h"
#include "SnapshotStore.h"
#include "WriteRun.h"
#include "WriteText.h"

namespace kelvaro::cli {

namespace {

using write::ValueCandidate;
using write::ValueSource;
using write::WriteResult;
using write::WriteStatus;

// The option handles that DeclareReplace registers, kept as pointers to what command.Add returned
// so RunReplace can ask the parser about them after Parse; each is null until declared.
struct ReplaceOptions {
    WriteOptions write;
    const QCommandLineOption* from = nullptr;
    const QCommandLineOption* ip = nullptr;
    const QCommandLineOption* mask = nullptr;
    const QCommandLineOption* gateway = nullptr;
    const QCommandLineOption* dhcp = nullptr;
    const QCommandLineOption* autoIp = nullptr;
    const QCommandLineOption* ipGleaning = nullptr;
    OutputOptions output;
};

// Declares the OLD and NEW operands with their completers, the value options, and the write and
// output option groups. Both help and RunReplace call it, so both see the same declarations.
ReplaceOptions DeclareReplace(Command& command) {
    ReplaceOptions o;
    command.AddOperand("OLD", "The MAC address of the device that is gone.");
    command.AddOperand("NEW", "The MAC address of the device that takes its place.");
    // One completer per operand, pushed in the order the operands were added: OLD first, then NEW.
    command.operandCompleters.push_back([](Platform&) { return RememberedMacs(); });
    command.operandCompleters.push_back([](Platform&) { return RememberedMacs(); });
    o.from = &command.Add(
        {"from",
         "Take OLD's values from this snapshot (a kept snapshot's name, or a file) instead of the "
         "newest of OLD's last verified write and the snapshots that hold it.",
         "SNAPSHOT"});
    o.ip = &command.Add({"ip", "The address after reboot, over OLD's.", "A"});
    o.mask = &command.Add({"mask", "The subnet mask after reboot, over OLD's.", "M"});
    o.gateway = &command.Add({"gateway", "The gateway after reboot, over OLD's.", "G"});
    // The three switch options take their names from the address-mode table, so each option name
    // matches the completer key set below.
    o.dhcp = &command.Add(
        {FactsOf(AddressMode::Dhcp).name, "The DHCP switch after reboot, over OLD's.", "on|off"});
    o.autoIp = &command.Add({FactsOf(AddressMode::AutoIp).name,
                             "The AutoIP switch after reboot, over OLD's.", "on|off"});
    o.ipGleaning = &command.Add({FactsOf(AddressMode::IpGleaning).name,
                                 "The IP gleaning switch after reboot, over OLD's.", "on|off"});
    // Every address mode in the table gets the on/off completer, keyed by the same name its option
    // was added under.
    for (const AddressModeFacts& facts : AddressModeTable)
        command.valueCompleters[facts.name] = [](Platform&) {
            return std::vector<std::string>{"on", "off"};
        };
    o.write.Declare(command);
    // Unlike search, CSV and TSV are not among the formats offered here.
    o.output.Declare(command, {Format::Table, Format::Json, Format::Jsonl}, false);
    return o;
}

// Help needs only the declarations; the returned handles are dropped.
void DescribeReplace(Command& command) { DeclareReplace(command); }

// After-reboot values as one line: "198.18.0.11/24 gateway 198.18.0.1 dhcp off ...".
std::string ValuesText(Ipv4Address ip, Ipv4Address mask, Ipv4Address gateway, std::uint8_t flags) {
    // Each switch reads its own bit of flags: with only flag::Dhcp set, the text ends "dhcp on
    // autoip off ip-gleaning off".
    const auto bit = [&](std::uint8_t b) { return (flags & b) != 0 ? "on" : "off"; };
    return AddressWithPrefix(ip, mask) + " gateway " + FormatAddress(gateway) + " dhcp " +
           bit(flag::Dhcp) + " autoip " + bit(flag::AutoIp) + " ip-gleaning " +
           bit(flag::IpGleaning);
}

// The snapshot's values of `mac`, if it holds the device.
std::optional<ValueCandidate> FromSnapshot(const KeptSnapshot& kept, const MacAddress& mac) {
    // The first device row whose MAC matches wins; later rows for the same MAC are not looked at.
    for (const SnapshotDevice& d : kept.snapshot.devices) {
        if (d.mac != mac) continue;
        ValueCandidate candidate;
        candidate.source = ValueSource::Snapshot;
        // A snapshot time that does not parse becomes 0 rather than dropping the candidate.
        candidate.timeMs = journal::ParseUtcTime(kept.snapshot.time).value_or(0);
        // Flags start at 0 and gain a bit only for a switch the snapshot holds as on; a switch
        // with no value counts as off.
        candidate.values = {d.ip, d.mask, d.gateway, 0};
        if (d.dhcp.value_or(false)) candidate.values.flags |= flag::Dhcp;
        if (d.autoIp.value_or(false)) candidate.values.flags |= flag::AutoIp;
        if (d.ipGleaning.value_or(false)) candidate.values.flags |= flag::IpGleaning;
        candidate.label = kept.name;
        return candidate;
    }
    return std::nullopt;
}

// Says where the chosen values came from: the stored candidate if there is one, then the names of
// the typed values. With only typed names A and B it gives "the command line (A, B)"; with
// snapshot S plus typed A it gives "snapshot S, TIME, with the command line's A".
std::string SourceText(const write::ReplaceValues& chosen) {
    std::string text;
    if (chosen.from) {
        const ValueCandidate& f = *chosen.from;
        text = (f.source == ValueSource::Journal ? "journal entry " : "snapshot ") + f.label +
               ", " + journal::FormatUtcTime(f.timeMs);
    }
    if (!chosen.typed.empty()) {
        std::string typed;
        for (const std::string& name : chosen.typed) typed += (typed.empty() ? "" : ", ") + name;
        text += (text.empty() ? "the command line (" : ", with the command line's ") + typed +
                (text.empty() ? ")" : "");
    }
    return text;
}

// A write's result with the two fields of a replacement at its end. Kept out of line: GCC 12
// inlined into RunReplace takes the variant of a moved field for uninitialised.
[[gnu::noinline]] Record WithReplacement(Record record, const std::string& old,
                                         const std::string& source) {
    record.push_back({"replaces", old});
    record.push_back({"values_from", source});
    return record;
}

// Parses the operands and options, then gathers OLD's stored values and lets the write layer
// choose and check them. The write runs only when the check finds no problem, and the one result
// is printed in the chosen format. Returns the exit status.
int RunReplace(Command& command, Platform& platform, const QStringList& arguments) {
    const ReplaceOptions o = DeclareReplace(command);
    // Parse returning false ends the run with success before any operand is read.
    if (!command.Parse(arguments)) return ExitSuccess;
    const QStringList positional = command.Positionals(2);
    // Positionals(2) has already required exactly two operands; each is turned into a MAC through
    // command.Mac.
    const MacAddress old = command.Mac(positional.at(0).toStdString());
    const MacAddress replacement = command.Mac(positional.at(1).toStdString());

    write::GivenValues given;
    // Only options that were set become given values; unset ones stay empty in given, so OLD's
    // stored value stands for them.
    if (command.Parser().isSet(*o.ip)) given.ip = command.Address("address", command.Once(*o.ip));
    if (command.Parser().isSet(*o.mask))
        given.mask = command.Address("mask", command.Once(*o.mask));
    if (command.Parser().isSet(*o.gateway))
        given.gateway = command.Address("gateway", command.Once(*o.gateway));
    // Each switch option goes to its own bit in given.switches, taken from the address-mode table.
    TakeSwitch(command, *o.dhcp, FactsOf(AddressMode::Dhcp).flagBit, given.switches);
    TakeSwitch(command, *o.autoIp, FactsOf(AddressMode::AutoIp).flagBit, given.switches);
    TakeSwitch(command, *o.ipGleaning, FactsOf(AddressMode::IpGleaning).flagBit, given.switches);
    const Format format = o.output.Chosen(command);
    const WriteSettings settings = o.write.Settings(command, platform);

    // Where OLD's values may be: its last verified write, and the snapshots that hold it (or
    // the one --from names).
    std::vector<ValueCandidate> stored;
    // --from replaces the search for stored values: only that snapshot is read, and it must hold
    // OLD or the run stops before anything is sent.
    const std::string from = command.Once(*o.from);
    if (!from.empty()) {
        const KeptSnapshot kept = ReadKeptSnapshot(from);
        const auto candidate = FromSnapshot(kept, old);
        if (!candidate)
            throw Failure{ExitUsage, "the snapshot " + from + " does not hold " +
                                         FormatMacAddress(old) + "; nothing was sent"};
        stored.push_back(*candidate);
    } else {
        // Without --from, every source is gathered. A journal that cannot be read is only a
        // warning, so the kept snapshots may still supply values.
        const std::string path = JournalPath();
        try {
            const journal::PairedReading reading = journal::ReadRecords(path);
            for (const std::string& warning : reading.warnings) command.Warning(warning);
            if (auto candidate = write::LastVerifiedWrite(reading.records, old))
                stored.push_back(*candidate);
        } catch (const journal::JournalError& error) {
            command.Warning(std::string("the journal cannot be read: ") + error.what());
        }
        for (const KeptSnapshot& kept : KeptSnapshots())
            if (auto candidate = FromSnapshot(kept, old)) stored.push_back(*candidate);
    }
    // ChooseReplaceValues picks among the stored candidates and merges in the typed values; its
    // problem field says whether the pair can go ahead.
    const write::ReplaceValues chosen = write::ChooseReplaceValues(old, replacement, stored, given);
    switch (chosen.problem) {
        case write::ReplaceProblem::None:
            break;
        case write::ReplaceProblem::SameDevice:
            command.Usage("OLD and NEW are the same device " + FormatMacAddress(old));
        // Reached when the choice found nothing to start from; the message names --ip and --mask
        // as the way to give the values by hand.
        case write::ReplaceProblem::NoValues:
            throw Failure{ExitUsage,
                          "no values are known for " + FormatMacAddress(old) +
                              ": neither the journal nor a snapshot holds it; give them with "
                              "--ip and --mask; nothing was sent"};
    }
    const write::WriteRequest request = write::ReplaceRow(old, replacement, chosen);
    const std::string source = SourceText(chosen);

    // The single row is checked before any run. A problem becomes a Refused result built here from
    // the first problem's reason and text, and RunPlan is not called.
    const auto problems = write::CheckRows({request}, settings.force);
    std::optional<WriteResult> result;
    if (!problems.empty()) {
        result.emplace();
        result->status = WriteStatus::Refused;
        result->reason = problems.front().reason;
        result->text = problems.front().text;
    } else {
        // InterruptGuard lives for the whole run; the settled callback copies each settled result
        // into result, which the printing below reads.
        InterruptGuard interrupts;
        write::ReplaceRows rows(old, request, platform);
        PlanRun run;
        run.command = "replace";
        run.request = &rows;
        run.settled = [&](std::size_t, const WriteResult& r) { result = r; };
        RunPlan(command, platform, settings, run);
    }

    const std::string detail = ResultDetail(request, *result);
    const std::string newMac = FormatMacAddress(replacement);
    // JSON and JSON Lines print the same object: the write-result record, versioned as
    // WriteResult, with replaces and values_from appended. A row whose status is not success also
    // gets a one-line message on stderr.
    if (format != Format::Table) {
        // A write's result, with the unit it replaces and where its values came from at the end.
        command.Out().out << JsonObject(
                                 Versioned(shape::WriteResult,
                                           WithReplacement(
                                               ResultRecord(request, *result, detail, {}, {}, true),
                                               FormatMacAddress(old), source)))
                          << "\n";
        if (RowStatus(*result) != ExitSuccess)
            command.Out().err << Program << " replace: " << WriteStatusName(result->status) << ": "
                              << ForTerminal(detail) << "\n";
    } else {
        // For the table, before shows the device's saved after-reboot values when the result
        // carries the device, else "(not found)"; after shows the target's values, or "-" when
        // there is no target.
        std::string before = "(not found)";
        if (result->device) {
            const DeviceRecord r = result->device->View();
            before = ValuesText(r.AfterRebootIp(), r.AfterRebootMask(), r.AfterRebootGateway(),
                                result->device->record[field::SavedFlags]);
        }
        const std::string after = result->target
                                      ? ValuesText(result->target->ip, result->target->mask,
                                                   result->target->gateway, result->target->flags)
                                      : std::string("-");
        std::ostream& out = command.Out().out;
        const std::string pair = newMac + " replaces " + FormatMacAddress(old);
        const std::string from = "  values from: " + source + "\n";
        // Each success status prints a headline, one or two value lines and the source; any other
        // status goes to stderr instead.
        switch (result->status) {
            case WriteStatus::Verified:
                out << "verified: " << pair << " (" << Writes(result->writes) << ")\n"
                    << "  after reboot: " << after << "\n"
                    << from;
                break;
            case WriteStatus::Written:
                out << "written: " << pair << " (" << Writes(result->writes)
                    << "); not verified (--no-verify)\n"
                    << "  sent: " << after << "\n"
                    << from;
                break;
            case WriteStatus::Unchanged:
                out << "unchanged: " << newMac << " already reports after-reboot " << after
                    << "; nothing was sent\n"
                    << from;
                break;
            case WriteStatus::WouldWrite:
                out << "would write: " << pair << "; nothing was sent (--dry-run)\n"
                    << "  before: " << before << "\n"
                    << "  after:  " << after << "\n"
                    << from;
                break;
            default: {
                // The status name with underscores turned to spaces, so a name a_b reads "a b".
                std::string text = WriteStatusName(result->status);
                std::replace(text.begin(), text.end(), '_', ' ');
                // "; nothing was sent" is added only when nothing was sent and the detail does not
                // already say so, so the phrase never appears twice.
                command.Out().err << Program << " replace: " << text << ": " << newMac << ": "
                                  << ForTerminal(detail)
                                  << (write::WasSent(*result) ||
                                              detail.find("nothing was sent") != std::string::npos
                                          ? ""
                                          : "; nothing was sent")
                                  << "\n";
            }
        }
    }
    // A refusal that sent nothing is a usage error; every other outcome takes RunStatus's exit
    // code for the single result.
    if (result->status == WriteStatus::Refused && !write::WasSent(*result)) return ExitUsage;
    return RunStatus({*result});
}

}  // namespace

// The command's table entry: name, summary, operand synopsis, examples, then the help and run
// entry points.
const CommandSpec ReplaceCommand = {
    "replace",
    "give a new device the address, mask, gateway and modes of one that is gone",
    "OLD NEW",
    "  kelvaro-cli replace 00:1A:2B:3C:4D:5E 00:1A:2B:3C:4D:77 --dry-run\n"
    "  kelvaro-cli replace 00:1A:2B:3C:4D:5E 00:1A:2B:3C:4D:77\n"
    "  kelvaro-cli replace 00:1A:2B:3C:4D:5E 00:1A:2B:3C:4D:77 --from site-before\n",
    DescribeReplace,
    RunReplace};

}  // namespace kelvaro::cli
