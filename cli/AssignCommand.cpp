// kelvaro-cli assign: addresses from a pool for the devices a search finds (those that still
// hold their factory address, the ones named, or all), as one plan through the write layer:
// pre-flight, the address probe, the question, journal and verification; with --wait, each
// device as it powers up.

#include <algorithm>
#include <map>

#include "AddressPool.h"
#include "CommandTable.h"
#include "Plan.h"
#include "WriteRun.h"

namespace kelvaro::cli {
namespace {

using write::Reason;
using write::WriteRequest;
using write::WriteResult;
using write::WriteStatus;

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

// Which devices an assignment takes.
struct Choice {
    std::optional<Ipv4Address> factory;  // --only-default
    std::vector<MacAddress> macs;        // --mac, in the order given
    bool all = false;

    bool Takes(const DeviceRow& row) const {
        const DeviceRecord r = row.View();
        if (factory) return r.CurrentIp() == *factory && r.AfterRebootIp() == *factory;
        if (all) return true;
        return std::find(macs.begin(), macs.end(), r.Mac()) != macs.end();
    }
};

// A row the pool has no address left for: refused, nothing sent for it.
void RefuseRow(write::Plan& plan, std::size_t row, const std::string& why) {
    WriteResult& result = plan.results[row];
    result.status = WriteStatus::Refused;
    result.reason = Reason::AddressRule;
    result.text = why;
    for (auto& step : plan.steps)
        step.erase(std::remove(step.begin(), step.end(), row), step.end());
    plan.steps.erase(std::remove_if(plan.steps.begin(), plan.steps.end(),
                                    [](const auto& step) { return step.empty(); }),
                     plan.steps.end());
}

// What an assignment keeps from one search to the next while it waits: its rows (one per
// device taken), the addresses it handed out and those another host was found to hold.
class Assignment {
public:
    Assignment(const AddressPool& pool, Choice choice, PoolOrder order, Platform& platform,
               std::vector<Ipv4Address> machine)
        : pool_(pool),
          choice_(std::move(choice)),
          order_(order),
          platform_(platform),
          machine_(std::move(machine)) {
        // Named devices are rows from the start: one that never answers is reported.
        for (const MacAddress& mac : choice_.macs) Add(mac);
    }

    std::vector<WriteRequest> requests;  // by the run's row

    Planned Plan(const SearchOutcome& found, const write::PlanSettings& settings,
                 const Settled& settled) {
        std::vector<const DeviceRow*> answered;
        for (const DeviceRow& row : found.rows)
            if (choice_.Takes(row)) answered.push_back(&row);
        std::stable_sort(
            answered.begin(), answered.end(),
            [](const DeviceRow* a, const DeviceRow* b) { return a->arrival < b->arrival; });
        const auto done = [&](std::size_t id) { return id < settled.size() && settled[id]; };
        // The devices to give an address now, in the order they answered.
        std::vector<MacAddress> taking;
        for (const DeviceRow* row : answered) {
            const MacAddress mac = row->Mac();
            const auto known = ids_.find(mac);
            if (known != ids_.end() && done(known->second)) continue;
            if (std::find(taking.begin(), taking.end(), mac) == taking.end()) taking.push_back(mac);
        }
        std::vector<Ipv4Address> held = machine_;
        held.insert(held.end(), given_.begin(), given_.end());
        for (const DeviceRow& row : found.rows) {
            held.push_back(row.View().CurrentIp());
            held.push_back(row.View().AfterRebootIp());
        }

        Planned planned;
        planned.open = choice_.macs.empty();
        std::vector<HeldAddress> passedOver;  // by the earlier hand-outs of this search
        for (;;) {
            const PoolAllocation allocation =
                AllocateFromPool(pool_, taking, order_, held, skipped_);
            if (!allocation.unassigned.empty() && first_)
                throw Failure{ExitUsage, allocation.Shortage(pool_) + "; nothing was sent"};
            std::map<MacAddress, Ipv4Address> address;
            for (const PoolAssignment& a : allocation.assigned) address[a.mac] = a.address;
            // The rows of this plan: the devices taking an address, in the order they took
            // them, then named devices still waiting for an answer.
            std::vector<std::size_t> ids;
            for (const PoolAssignment& a : allocation.assigned) ids.push_back(Add(a.mac));
            for (const MacAddress& mac : allocation.unassigned) ids.push_back(Add(mac));
            for (const MacAddress& mac : choice_.macs)
                if (!done(ids_[mac]) &&
                    std::find(taking.begin(), taking.end(), mac) == taking.end())
                    ids.push_back(ids_[mac]);
            std::vector<WriteRequest> rows;
            for (std::size_t id : ids) {
                WriteRequest& request = requests[id];
                const auto a = address.find(request.mac);
                request.ip = a == address.end() ? std::nullopt : std::optional(a->second);
                rows.push_back(request);
            }
            planned.ids = ids;
            planned.probed =
                write::MakeProbedPlan(rows, found, settings, platform_.link, platform_.clock);
            std::size_t newlyHeld = 0;
            for (const HeldAddress& h : planned.probed.held)
                if (std::find(skipped_.begin(), skipped_.end(), h.target.address) ==
                    skipped_.end()) {
                    skipped_.push_back(h.target.address);
                    passedOver.push_back(h);
                    ++newlyHeld;
                }
            // An address another host answers for is passed over: the pool is handed out again.
            if (newlyHeld > 0) continue;
            // What the probe found held is told with the plan that passed it over.
            planned.probed.held.insert(planned.probed.held.begin(), passedOver.begin(),
                                       passedOver.end());
            planned.probed.probed = planned.probed.probed || !passedOver.empty();
            for (std::size_t k = 0; k < rows.size(); ++k) {
                if (rows[k].ip) {
                    given_.push_back(*rows[k].ip);
                } else if (std::find(taking.begin(), taking.end(), rows[k].mac) != taking.end()) {
                    RefuseRow(planned.probed.plan, k,
                              "pool " + FormatPool(pool_) + " has no free address left");
                }
            }
            break;
        }
        first_ = false;
        return planned;
    }

private:
    std::size_t Add(const MacAddress& mac) {
        const auto known = ids_.find(mac);
        if (known != ids_.end()) return known->second;
        WriteRequest request;
        request.mac = mac;
        request.mask = pool_.mask;
        if (pool_.gateway && *pool_.gateway != AnyAddress) request.gateway = pool_.gateway;
        requests.push_back(request);
        ids_[mac] = requests.size() - 1;
        return requests.size() - 1;
    }

    AddressPool pool_;
    Choice choice_;
    PoolOrder order_;
    Platform& platform_;
    std::vector<Ipv4Address> machine_;
    std::map<MacAddress, std::size_t> ids_;
    std::vector<Ipv4Address> given_;
    std::vector<Ipv4Address> skipped_;
    bool first_ = true;
};

int RunAssign(Command& command, Platform& platform, const QStringList& arguments) {
    const AssignOptions o = DeclareAssign(command);
    if (!command.Parse(arguments)) return ExitSuccess;
    command.Positionals(0);
    if (!command.Parser().isSet(*o.pool)) command.Usage("--pool is missing");
    if (!command.Parser().isSet(*o.mask)) command.Usage("--mask is missing");
    Choice choice;
    const int chosen = int(command.Parser().isSet(*o.onlyDefault)) +
                       int(command.Parser().isSet(*o.mac)) + int(command.Parser().isSet(*o.all));
    if (chosen != 1) command.Usage("give one of --only-default ADDR, --mac MAC or --all");
    if (command.Parser().isSet(*o.onlyDefault))
        choice.factory = command.Address("address", command.Once(*o.onlyDefault));
    for (const QString& text : command.Parser().values(*o.mac)) {
        const auto mac = ParseMacAddress(text.toStdString());
        if (!mac)
            command.Usage("'" + text.toStdString() +
                          "' is not a MAC address like 00:1A:2B:3C:4D:5E");
        if (std::find(choice.macs.begin(), choice.macs.end(), *mac) != choice.macs.end())
            command.Usage("--mac " + FormatMacAddress(*mac) + " is given twice");
        choice.macs.push_back(*mac);
    }
    choice.all = command.Parser().isSet(*o.all);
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
    const PoolCheck check = ParseAddressPool(command.Once(*o.pool), mask, gateway, machine);
    if (!check.pool) {
        for (std::size_t i = 0; i + 1 < check.problems.size(); ++i)
            command.Out().err << Program << " assign: " << ForTerminal(check.problems[i]) << "\n";
        throw Failure{ExitUsage, check.problems.back() + "; nothing was sent"};
    }

    InterruptGuard interrupts;
    Assignment assignment(*check.pool, choice, order, platform, machine);
    const std::string runId = settings.dryRun ? std::string() : journal::NewEntryId();
    const auto number = [](std::size_t id) { return static_cast<int>(id + 1); };
    // A dry run's CSV is the plan it would apply, to be kept, edited and applied.
    const bool planOut = settings.dryRun && format == Format::Csv;
    ResultTable table(command, o.output, "assign", assignment.requests, number);
    std::vector<std::optional<WriteResult>> dryResults;
    PlanRun run;
    run.command = "assign";
    run.runId = runId;
    // The addresses are handed out only once the search has found the devices: each plan
    // probes its own.
    run.plan = [&](const SearchOutcome& found, const write::PlanSettings& s, const Settled& done,
                   write::ProbeAhead*) { return assignment.Plan(found, s, done); };
    run.settled = [&](std::size_t id, const WriteResult& r) {
        if (planOut) {
            if (dryResults.size() <= id) dryResults.resize(id + 1);
            dryResults[id] = r;
            return;
        }
        table.Settled(id, r, runId);
    };
    run.confirm = [&](const Planned& planned) {
        return ShowAndAsk(
            command, o.confirm, planned, [&](std::size_t id) { return std::to_string(id + 1); },
            wait.has_value());
    };
    run.wait = wait;
    run.bell = o.wait.Bell(command);
    run.label = [&](std::size_t id) { return "row " + std::to_string(id + 1); };
    const std::vector<WriteResult> results = RunPlan(command, platform, settings, run);
    if (results.empty()) {
        if (!command.quiet)
            command.Out().err << Program
                              << " assign: no device to take an address answered; nothing was "
                                 "sent\n";
        return InterruptGuard::Requested() ? InterruptGuard::ExitStatus() : int(ExitNothingFound);
    }
    if (planOut) {
        command.Out().out << PlanOfDryRun(assignment.requests, results);
        return RunStatus(results);
    }
    return table.Finish(results, runId);
}

}  // namespace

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
