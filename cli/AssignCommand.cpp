// kelvaro-cli assign: addresses from a pool for the devices a search finds (those that still
// hold their factory address, the ones named, or all), as one plan through the write layer:
// pre-flight, the address probe, the question, journal and verification; with --wait, each
// device as it powers up.

#include <algorithm>
#include <map>

#include "AddressPool.h"
#include "CommandTable.h"
#include "Plan.h"
#include "PoolAssignment.h"
#include "WriteRun.h"

namespace kelvaro::cli {
namespace {

using write::WriteRequest;
using write::WriteResult;
using write::WriteStatus;

// Option handles for assign, plus the shared groups for writing, confirming, waiting and output;
// each pointer refers to an option held by the Command that declared it.
struct AssignOptions {
    WriteOptions write;
    ConfirmOptions confirm;
    WaitOptions wait;
    OutputOptions output;
    const QCommandLineOption* pool = nullptr;
    const QCommandLineOption* mask = nullptr;
    const QCommandLineOption* gateway = nullptr;
    const QCommandLineOption* onlyDefault = nullptr;
    const QCommandLineOption* mac = nullptr;
    const QCommandLineOption* all = nullptr;
    const QCommandLineOption* order = nullptr;
};

// Declares every assign option and returns their handles. Both the help text (DescribeAssign) and
// a run (RunAssign) go through this one function, so help and parser list the same options. The
// --mac completer offers the MACs kept by RememberMacs from earlier searches.
AssignOptions DeclareAssign(Command& command) {
    AssignOptions o;
    o.pool = &command.Add(
        {"pool", "The addresses to hand out, lowest first, e.g. 198.18.0.100-198.18.0.199.",
         "FIRST-LAST"});
    o.mask = &command.Add({"mask", "The subnet mask after reboot.", "M"});
    o.gateway = &command.Add(
        {"gateway", "The gateway after reboot (default: each device keeps its own).", "G"});
    o.onlyDefault =
        &command.Add({"only-default",
                      "Take the devices that hold ADDR now and after reboot: the factory address "
                      "that new devices answer at.",
                      "ADDR"});
    o.mac = &command.Add(
        {"mac", "Take the device with this MAC address; give it once for each device.", "MAC"});
    o.all = &command.Add({"all", "Take every device the search finds."});
    o.order = &command.Add({"order",
                            "Hand out the addresses by MAC address (mac, the default) or in the "
                            "order the devices answered (arrival).",
                            "mac|arrival"});
    command.valueCompleters["order"] = [](Platform&) {
        return std::vector<std::string>{"mac", "arrival"};
    };
    command.valueCompleters["mac"] = [](Platform&) { return RememberedMacs(); };
    o.write.Declare(command);
    o.confirm.Declare(command);
    o.wait.Declare(command);
    // true makes the output selectable, which adds --fields and --no-header to the formats listed.
    o.output.Declare(command,
                     {Format::Table, Format::Json, Format::Jsonl, Format::Csv, Format::Tsv}, true);
    return o;
}

void DescribeAssign(Command& command) { DeclareAssign(command); }

// This machine's own addresses, which no device may take.
std::vector<Ipv4Address> MachineAddresses(Platform& platform) {
    std::vector<Ipv4Address> addresses;
    for (const NetworkInterface& via : platform.sockets.ListInterfaces())
        for (const Ipv4Address& a : via.addresses) addresses.push_back(a);
    return addresses;
}

int RunAssign(Command& command, Platform& platform, const QStringList& arguments) {
    const AssignOptions o = DeclareAssign(command);
    // Parse returns false only after it has printed the help, so that case ends in success with
    // nothing run; parse errors throw instead.
    if (!command.Parse(arguments)) return ExitSuccess;
    // assign takes no operands, so any positional argument is refused.
    command.Positionals(0);
    if (!command.Parser().isSet(*o.pool)) command.Usage("--pool is missing");
    if (!command.Parser().isSet(*o.mask)) command.Usage("--mask is missing");
    write::PoolChoice choice;
    // Counting the set options enforces exactly one way of choosing devices: 0 means none was
    // given and 2 or more means they were mixed, and both are refused.
    const int chosen = int(command.Parser().isSet(*o.onlyDefault)) +
                       int(command.Parser().isSet(*o.mac)) + int(command.Parser().isSet(*o.all));
    if (chosen != 1) command.Usage("give one of --only-default ADDR, --mac MAC or --all");
    if (command.Parser().isSet(*o.onlyDefault))
        choice.factory = command.Address("address", command.Once(*o.onlyDefault));
    // Each --mac is parsed and kept in the order given. A repeated address is a usage error, not
    // merged silently.
    for (const QString& text : command.Parser().values(*o.mac)) {
        const MacAddress mac = command.Mac(text.toStdString());
        if (std::find(choice.macs.begin(), choice.macs.end(), mac) != choice.macs.end())
            command.Usage("--mac " + FormatMacAddress(mac) + " is given twice");
        choice.macs.push_back(mac);
    }
    choice.all = command.Parser().isSet(*o.all);
    // MAC order is the default. Any --order value other than mac or arrival is refused, and Once
    // refuses --order given twice.
    PoolOrder order = PoolOrder::Mac;
    if (command.Parser().isSet(*o.order)) {
        const std::string text = command.Once(*o.order);
        if (text == "arrival")
            order = PoolOrder::Arrival;
        else if (text != "mac")
            command.Usage("--order takes mac or arrival, not '" + text + "'");
    }
    const Ipv4Address mask = command.Mask(command.Once(*o.mask));
    std::optional<Ipv4Address> gateway;
    if (command.Parser().isSet(*o.gateway))
        gateway = command.Address("gateway", command.Once(*o.gateway));
    const Format format = o.output.Chosen(command);
    const WriteSettings settings = o.write.Settings(command, platform);
    const auto wait = o.wait.Wait(command);

    // The pool is checked as a whole before anything is sent, the search included.
    const std::vector<Ipv4Address> machine = MachineAddresses(platform);
    // The pool is checked against the mask, the optional gateway and this machine's addresses. On
    // failure every problem except the last goes to stderr, and the last one becomes the usage
    // failure's message.
    const PoolCheck check = ParseAddressPool(command.Once(*o.pool), mask, gateway, machine);
    if (!check.pool) {
        for (std::size_t i = 0; i + 1 < check.problems.size(); ++i)
            command.Out().err << Program << " assign: " << ForTerminal(check.problems[i]) << "\n";
        throw Failure{ExitUsage, check.problems.back() + "; nothing was sent"};
    }

    // Installed before the search and the writes, so that SIGINT, SIGTERM or a hang-up at any
    // point from here ends the run with the interrupt's status.
    InterruptGuard interrupts;
    write::Assignment assignment(*check.pool, choice, order, platform, machine);
    // A dry run writes nothing and so gets no journal entry id. A real run's id ties all of its
    // rows to one journal entry.
    const std::string runId = settings.dryRun ? std::string() : journal::NewEntryId();
    // Row numbers shown to the user start at 1, so id 0 is row 1.
    const auto number = [](std::size_t id) { return static_cast<int>(id + 1); };
    // A dry run's CSV is the plan it would apply, to be kept, edited and applied.
    const bool planOut = settings.dryRun && format == Format::Csv;
    std::vector<WriteRequest> requests;  // the assignment's rows, as the table shows them
    ResultTable table(command, o.output, "assign", requests, number);
    std::vector<std::optional<WriteResult>> dryResults;
    PlanRun run;
    run.command = "assign";
    run.runId = runId;
    // The pool's first addresses are probed while the first search listens; each plan
    // probes the rest of what it hands out.
    run.request = &assignment;
    // Called as each device's write settles. requests grows to cover the id, because ids need not
    // arrive in order and the table reads the row's request from it. When the dry run's plan is to
    // be printed, the result is held for the CSV instead of being printed as a table row.
    run.settled = [&](std::size_t id, const WriteResult& r) {
        if (requests.size() <= id) requests.resize(id + 1);
        requests[id] = assignment.Requests()[id];
        if (planOut) {
            if (dryResults.size() <= id) dryResults.resize(id + 1);
            dryResults[id] = r;
            return;
        }
        table.Settled(id, r, runId);
    };
    // The question before writing; the planned rows are labelled from 1, like the table.
    run.confirm = [&](const Planned& planned) {
        return ShowAndAsk(
            command, o.confirm, planned, [&](std::size_t id) { return std::to_string(id + 1); },
            wait.has_value());
    };
    run.wait = wait;
    // Count and bell come from the wait options; they are read even without --wait.
    run.count = o.wait.Count(command);
    run.bell = o.wait.Bell(command);
    run.label = [&](std::size_t id) { return "row " + std::to_string(id + 1); };
    write::RunOutcome outcome;
    try {
        outcome = RunPlan(command, platform, settings, run);
    } catch (const write::PoolShortage& shortage) {
        throw Failure{ExitUsage, std::string(shortage.what()) + "; nothing was sent"};
    }
    const std::vector<WriteResult>& results = outcome.results;
    // No results means that no device qualified. An interrupt during the search keeps its own exit
    // status instead of ExitNothingFound.
    if (results.empty()) {
        if (!command.quiet)
            command.Out().err << Program
                              << " assign: no device to take an address answered; nothing was "
                                 "sent\n";
        return InterruptGuard::Requested() ? InterruptGuard::ExitStatus() : int(ExitNothingFound);
    }
    // For a dry run with CSV output, the plan built from the assignment's requests and their
    // results is printed in place of the table, ready to be edited and applied.
    if (planOut) {
        command.Out().out << PlanOfDryRun(assignment.Requests(), results);
        return RunStatus(outcome);
    }
    // Otherwise the table prints its remaining rows and derives the exit status from the outcome.
    return table.Finish(outcome, runId);
}

}  // namespace

// The registration record holds the name, summary, operand line and examples, then the describe
// and run functions.
const CommandSpec AssignCommand = {
    "assign",
    "give devices the next free addresses of a pool, and verify them",
    "--pool FIRST-LAST --mask M --only-default ADDR|--mac MAC...|--all",
    "  kelvaro-cli assign --pool 198.18.0.100-198.18.0.199 --mask 255.255.255.0 "
    "--gateway 198.18.0.1 --only-default 192.168.1.100 --dry-run\n"
    "  kelvaro-cli assign --pool 198.18.0.100-198.18.0.199 --mask 255.255.255.0 "
    "--only-default 192.168.1.100 --wait 10m --bell\n"
    "  kelvaro-cli assign --pool 198.18.0.100-198.18.0.199 --mask 255.255.255.0 --all "
    "--dry-run --format csv > site.csv\n",
    DescribeAssign,
    RunAssign};

}  // namespace kelvaro::cli
