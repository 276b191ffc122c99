// kelvaro-cli as installers address a site, in a lab whose device namespaces answer ARP for
// their own addresses as any host does: a write to an address another host holds, a pool that
// passes over it, and runs that wait for devices powering up one after the other.

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <array>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "CliLabSupport.h"

namespace kelvaro::lab {
namespace {

const std::vector<std::string> Factory = {
    "--saved-ip",    "192.168.1.100",  "--current-ip",  "192.168.1.100",   "--saved-mask",
    "255.255.255.0", "--current-mask", "255.255.255.0", "--saved-gateway", "192.168.1.1"};

// Device namespace `index`'s link address, as the program writes it.
std::string NamespaceMac(int index = 1) { return FormatMacAddress(DeviceMac(index)); }

// The last number of a dotted quad, and the address with another last number.
int Last(const std::string& address) { return std::stoi(address.substr(address.rfind('.') + 1)); }
std::string WithLast(const std::string& address, int last) {
    return address.substr(0, address.rfind('.') + 1) + std::to_string(last);
}

int Count(const std::string& text, const std::string& part) {
    int count = 0;
    // The search resumes one character on, so overlapping matches count: "aaa" holds "aa" twice.
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// kelvaro-cli without CAP_NET_RAW, as a user without the privilege to send ARP runs it.
Outcome RunUnprivileged(const std::vector<std::string>& words) {
    // setpriv's --bounding-set=-net_raw drops CAP_NET_RAW from the bounding set, so the program
    // cannot hold it however it is started.
    std::vector<std::string> all = {"--bounding-set=-net_raw", LabVariable("KELVARO_CLI")};
    all.insert(all.end(), words.begin(), words.end());
    QStringList arguments;
    for (const std::string& word : all) arguments << QString::fromStdString(word);
    QProcess process;
    process.start("setpriv", arguments);
    // Ten seconds to start and two minutes to finish; past either, the test fails with an
    // exception rather than reading partial output.
    if (!process.waitForStarted(10'000) || !process.waitForFinished(120'000))
        throw std::runtime_error("kelvaro-cli did not run to its end");
    return {process.exitCode(), process.readAllStandardOutput().toStdString(),
            process.readAllStandardError().toStdString()};
}

// kelvaro-cli as an ordinary user (nobody) runs it, from a copy that holds CAP_NET_RAW as the
// package grants it: a file capability, permitted only.
Outcome RunAsOrdinaryUser(const std::vector<std::string>& words) {
    // The folder and the copy in it are removed when the function returns, after the run has
    // ended.
    QTemporaryDir folder;
    const std::string copy = folder.filePath("kelvaro-cli").toStdString();
    const std::string home = folder.filePath("home").toStdString();
    // chmod 755 lets user 65534 reach the copy. cap_net_raw=p puts the capability in the permitted
    // set only, so the program has to raise it itself. The home is chowned to 65534 so the run can
    // write there.
    const std::string setup = "chmod 755 '" + folder.path().toStdString() + "' && cp '" +
                              LabVariable("KELVARO_CLI") + "' '" + copy +
                              "' && setcap cap_net_raw=p '" + copy + "' && mkdir '" + home +
                              "' && chown 65534:65534 '" + home + "'";
    // The steps are joined with &&, so any one of them failing gives a nonzero status.
    if (std::system(setup.c_str()) != 0) throw std::runtime_error("cannot set up " + copy);
    // Runs the copy as uid and gid 65534 with no supplementary groups.
    QStringList arguments = {"--reuid=65534", "--regid=65534", "--clear-groups",
                             QString::fromStdString(copy)};
    for (const std::string& word : words) arguments << QString::fromStdString(word);
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Home, state and cache all point into the temporary home, which user 65534 owns, so the run
    // looks for its files there.
    for (const char* name : {"HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
        environment.insert(name, QString::fromStdString(home));
    process.setProcessEnvironment(environment);
    process.start("setpriv", arguments);
    if (!process.waitForStarted(10'000) || !process.waitForFinished(120'000))
        throw std::runtime_error("kelvaro-cli did not run to its end");
    return {process.exitCode(), process.readAllStandardOutput().toStdString(),
            process.readAllStandardError().toStdString()};
}

// An ordinary user's run probes with the file capability, and finds the address another host
// holds; without the capability the probe is skipped. Each JSON result says which.
TEST(CliAddressingLab, AnOrdinaryUserWithTheFileCapabilityProbesAndEachResultSaysWhetherItRan) {
    REQUIRE_LAB();
    const auto devices = StartDevices(1);
    // The alternative address that namespace 1 answers ARP for, so the probe finds a holder.
    const std::string held = LabVariable("KELVARO_LAB_DEV1_ALT_IP");
    // A dry run in JSON Lines: nothing is written, and each result line says whether the probe
    // ran.
    const auto words = [](const std::string& ip) {
        return std::vector<std::string>{"set",         MacText(0),  "--ip",     ip,     "--mask",
                                        "255.255.0.0", "--dry-run", "--format", "jsonl"};
    };

    const Outcome ordinary = RunAsOrdinaryUser(words(held));
    // Exit 2 is the refusal.
    EXPECT_EQ(ordinary.status, 2) << ordinary.err;
    EXPECT_NE(ordinary.err.find("address " + held + " is held by another host"), std::string::npos)
        << ordinary.err;
    // The capability was enough: there is no skip notice.
    EXPECT_EQ(Count(ordinary.err, "probe skipped"), 0) << ordinary.err;
    EXPECT_EQ(Count(ordinary.out, "\"probe\": \"ran\"}"), 1) << ordinary.out;

    // An address no host answers for, so the unprivileged run succeeds once the probe is skipped.
    const Outcome unprivileged = RunUnprivileged(words("198.18.3.12"));
    EXPECT_EQ(unprivileged.status, 0) << unprivileged.err;
    EXPECT_EQ(Count(unprivileged.out, "\"probe\": \"skipped\"}"), 1) << unprivileged.out;
    // Sync first, so anything either run sent has arrived; both were dry runs, so the device
    // recorded no request.
    devices[0]->Sync();
    EXPECT_TRUE(devices[0]->RecordedRequests().empty());
}

TEST(CliAddressingLab, SetRefusesAnAddressAnotherHostHoldsAndForceWritesIt) {
    REQUIRE_LAB();
    const auto devices = StartDevices(1);  // in namespace 1, which holds its _ALT_IP
    const std::string held = LabVariable("KELVARO_LAB_DEV1_ALT_IP");
    const std::vector<std::string> words = {"set", MacText(0), "--ip",
                                            held,  "--mask",   "255.255.0.0"};
    // Without --force the held address is refused with exit 2, naming the namespace's link address
    // as the one that answered.
    const Outcome refused = RunCli(words);
    EXPECT_EQ(refused.status, 2) << refused.err;
    EXPECT_NE(refused.err.find("address " + held +
                               " is held by another host on the device's "
                               "segment (" +
                               NamespaceMac() + " answered the address probe)"),
              std::string::npos)
        << refused.err;
    devices[0]->Sync();
    // The refusal comes before any write.
    EXPECT_TRUE(devices[0]->RecordedRequests().empty());

    std::vector<std::string> forced = words;
    forced.push_back("--force");
    // --force writes despite the holder.
    const Outcome written = RunCli(forced);
    EXPECT_EQ(written.status, 0) << written.err;
    EXPECT_EQ(RunCli({"undo", "--last", "--force"}).status, 0);
}

TEST(CliAddressingLab, WithoutThePrivilegeTheProbeIsSkippedOnceAndTheRunGoesOn) {
    REQUIRE_LAB();
    const auto devices = StartDevices(2);
    QTemporaryDir folder;
    const std::string plan = folder.filePath("plan.csv").toStdString();
    // Two rows, so a skip reported per row would show twice.
    std::ofstream(plan) << "mac,ip,mask\n"
                        << MacText(0) << ",198.18.3.10,255.255.0.0\n"
                        << MacText(1) << ",198.18.3.11,255.255.0.0\n";
    const Outcome run = RunUnprivileged({"apply", plan, "--dry-run"});
    EXPECT_EQ(run.status, 0) << run.err;
    // Reported once for the whole run, not once per row.
    EXPECT_EQ(Count(run.err, "address probe skipped"), 1) << run.err;
    // Both rows are still planned despite the skip.
    EXPECT_EQ(Count(run.out, "would_write"), 2) << run.out;
}

TEST(CliAddressingLab, AssignPassesOverAnAddressAnotherHostHoldsAndItsPlanApplies) {
    REQUIRE_LAB();
    // Both devices are at the factory address, so --only-default selects both.
    const auto devices = StartDevices(2, {{0, Factory}, {1, Factory}});
    // The pool's first address is held by the last device namespace; the rest by none.
    const int last = Namespaces();
    const std::string held = LabVariable("KELVARO_LAB_DEV" + std::to_string(last) + "_ALT_IP");
    const std::string pool = held + "-" + WithLast(held, Last(held) + 2);
    const std::vector<std::string> assign = {
        "assign", "--pool", pool, "--mask", "255.255.255.0", "--only-default", "192.168.1.100"};
    std::vector<std::string> dry = assign;
    dry.insert(dry.end(), {"--dry-run", "--format", "csv"});
    const Outcome planned = RunCli(dry);
    ASSERT_EQ(planned.status, 0) << planned.err;
    // CRLF rows, with the gateway cell empty since no --gateway was given; device 0 takes held + 1
    // and device 1 takes held + 2.
    EXPECT_EQ(planned.out, "mac,ip,mask,gateway\r\n" + MacText(0) + "," +
                               WithLast(held, Last(held) + 1) + ",255.255.255.0,\r\n" + MacText(1) +
                               "," + WithLast(held, Last(held) + 2) + ",255.255.255.0,\r\n");
    // Stderr names the address passed over and the namespace that holds it.
    EXPECT_NE(planned.err.find(held + " held by " + NamespaceMac(last)), std::string::npos)
        << planned.err;

    QTemporaryDir folder;
    const std::string plan = folder.filePath("plan.csv").toStdString();
    // The dry run's CSV is written as it came and serves as the plan file.
    std::ofstream(plan) << planned.out;
    const Outcome applied = RunCli({"apply", plan, "--format", "csv", "--fields", "mac,result"});
    EXPECT_EQ(applied.status, 0) << applied.err;
    // Only the mac and result columns, as chosen with --fields.
    EXPECT_EQ(applied.out,
              "mac,result\r\n" + ShownMac(0) + ",verified\r\n" + ShownMac(1) + ",verified\r\n");
}

// The result lines of a JSON Lines run, as they came.
std::vector<std::string> LinesOf(const QByteArray& out) {
    // getline splits at each newline and yields no empty piece after the last one, so a trailing
    // newline adds no line.
    std::vector<std::string> lines;
    std::istringstream text(out.toStdString());
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
}

TEST(CliAddressingLab, ApplyWaitWritesEachDeviceAsItPowersUpInOneRun) {
    REQUIRE_LAB();
    // Device 0 answers at once, device 2 after 2 s, device 1 after 4 s.
    const auto devices =
        StartDevices(3, {{1, {"--answer-after", "4000"}}, {2, {"--answer-after", "2000"}}});
    QTemporaryDir folder;
    const std::string plan = folder.filePath("plan.csv").toStdString();
    std::ofstream(plan) << "mac,ip,mask\n"
                        << MacText(0) << ",198.18.4.10,255.255.0.0\n"
                        << MacText(1) << ",198.18.4.11,255.255.0.0\n"
                        << MacText(2) << ",198.18.4.12,255.255.0.0\n";
    // Two minutes is well past the 4 s the slowest device needs.
    const Outcome run = RunCli({"apply", plan, "--wait", "2m", "--format", "jsonl"});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = LinesOf(QByteArray::fromStdString(run.out));
    ASSERT_EQ(lines.size(), 3u) << run.out;
    // Results come in the order devices answer: 0 at once, then 2, then 1.
    const std::vector<int> order = {0, 2, 1};
    std::string runId;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_NE(lines[i].find("\"mac\": \"" + ShownMac(order[i]) + "\""), std::string::npos)
            << lines[i];
        EXPECT_NE(lines[i].find("\"result\": \"verified\""), std::string::npos) << lines[i];
        const std::size_t at = lines[i].find("\"run_id\": \"");
        ASSERT_NE(at, std::string::npos) << lines[i];
        // at + 11 skips the 11 characters of `"run_id": "`. The next 16 characters are taken as
        // the run's id from the first line, and they must match on the other lines.
        if (runId.empty()) runId = lines[i].substr(at + 11, 16);
        EXPECT_EQ(lines[i].substr(at + 11, 16), runId);
    }
    // Every device answered within the wait, so no waiting notice is printed.
    EXPECT_EQ(run.err.find("still waiting"), std::string::npos) << run.err;
    // One run: its undo takes all three back.
    const Outcome undo = RunCli({"undo", "--run", runId, "--format", "jsonl"});
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_EQ(Count(undo.out, "\"result\": \"verified\""), 3) << undo.out;
}

TEST(CliAddressingLab, AnInterruptedWaitListsTheRowsStillWaiting) {
    REQUIRE_LAB();
    const auto devices = StartDevices(1);
    QTemporaryDir folder;
    const std::string plan = folder.filePath("plan.csv").toStdString();
    std::ofstream(plan) << "mac,ip,mask\n"
                        << MacText(0) << ",198.18.5.10,255.255.0.0\n"
                        << MacText(7) << ",198.18.5.17,255.255.0.0\n";
    QProcess process;
    process.start(QString::fromStdString(LabVariable("KELVARO_CLI")),
                  {"apply", QString::fromStdString(plan), "--wait", "1h", "--format", "jsonl"});
    ASSERT_TRUE(process.waitForStarted(10'000));
    QByteArray out;
    // Reads until device 0's verified line arrives, and fails if 30 s pass without output.
    while (!out.contains("\"result\": \"verified\"")) {
        ASSERT_TRUE(process.waitForReadyRead(30'000)) << out.toStdString();
        out += process.readAllStandardOutput();
    }
    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    ASSERT_TRUE(process.waitForFinished(30'000));
    out += process.readAllStandardOutput();
    // 130 is 128 plus SIGINT's number, 2.
    EXPECT_EQ(process.exitCode(), 130);
    const std::string err = process.readAllStandardError().toStdString();
    EXPECT_NE(err.find("1 row(s) still waiting for their device when interrupted: line 3 (" +
                       ShownMac(7) + ")"),
              std::string::npos)
        << err;
    const std::vector<std::string> lines = LinesOf(out);
    ASSERT_EQ(lines.size(), 2u) << out.toStdString();
    // The waiting row gets its own result line, not_found.
    EXPECT_NE(lines[1].find("\"result\": \"not_found\""), std::string::npos) << lines[1];
}

TEST(CliAddressingLab, AssignWaitTakesFactoryDevicesAsTheyAnswer) {
    REQUIRE_LAB();
    std::vector<std::string> late = Factory;
    // Device 0 answers 2.5 s late, so device 1 answers first.
    late.insert(late.end(), {"--answer-after", "2500"});
    const auto devices = StartDevices(2, {{0, late}, {1, Factory}});
    // --order arrival hands out pool addresses in answer order, and 8 s covers the 2.5 s delay.
    const Outcome run =
        RunCli({"assign", "--pool", "198.18.6.100-198.18.6.199", "--mask", "255.255.0.0",
                "--gateway", "198.18.0.1", "--only-default", "192.168.1.100", "--order", "arrival",
                "--wait", "8s", "--format", "jsonl"});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = LinesOf(QByteArray::fromStdString(run.out));
    ASSERT_EQ(lines.size(), 2u) << run.out;
    // Device 1 answered first and took the pool's first address.
    EXPECT_NE(lines[0].find("\"mac\": \"" + ShownMac(1) + "\""), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("\"ip\": \"198.18.6.100\""), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("\"mac\": \"" + ShownMac(0) + "\""), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("\"ip\": \"198.18.6.101\""), std::string::npos) << lines[1];
    for (const std::string& line : lines)
        EXPECT_NE(line.find("\"result\": \"verified\""), std::string::npos) << line;
}

}  // namespace
}  // namespace kelvaro::lab
