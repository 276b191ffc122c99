/*
 * Drives the command-line program end to end through RunCli, with a FakePlatform in place of
 * sockets and network interfaces, and captures stdout, stderr and the exit status in an Outcome.
 * Parameterised suites check usage errors and their one-line messages, the results of search and
 * set, plan refusals and confirmation for apply, how assign hands out addresses, the cleaning of
 * device and system text on a terminal, and shell completion. After each run the tests read the
 * fake's counters. startups and sent show whether any network work began, and AnyConfigSent shows
 * whether a configuration write went out. A global environment keeps journal and cache files in a
 * temporary folder for the whole run.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "CommandTable.h"
#include "Commands.h"
#include "ConfigDatagram.h"
#include "FakePlatform.h"
#include "FoundedBuilder.h"
#include "Journal.h"

namespace kelvaro::cli {
namespace {

using testing::FakePlatform;
using Bytes = std::vector<std::uint8_t>;

// Everything one run of the program leaves behind: status is RunCli's return value, and out and
// err are the text written to the two captured streams.
struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// What the program keeps for the user (the journal, the completion cache) goes into folders of
// this test run, also when the binary is run by hand.
class UserFolders : public ::testing::Environment {
public:
    // Runs once before any test, so every RunWith sees these two variables. Tests that point
    // either variable at another folder put the saved value back when they finish.
    void SetUp() override {
        qputenv("XDG_STATE_HOME", (folder_.path() + "/state").toLocal8Bit());
        qputenv("XDG_CACHE_HOME", (folder_.path() + "/cache").toLocal8Bit());
    }

private:
    // The temporary folder lives as long as the environment object and is removed with it. Both
    // variables name subfolders inside it.
    QTemporaryDir folder_;
};
// Registering at namespace scope makes the environment part of every run of the binary without a
// custom main. googletest takes ownership of the object passed in.
const auto* const userFolders = ::testing::AddGlobalTestEnvironment(new UserFolders);

// Runs the program once as if from a shell. The first argument is the program name that every
// expected message below opens with, the words follow as given, and output goes to string streams.
// outIsTerminal makes the program treat stdout as a terminal, which is what the control-character
// cleaning tests further down depend on.
Outcome RunWith(FakePlatform& fake, const std::vector<std::string>& words,
                bool outIsTerminal = false) {
    QStringList arguments{"kelvaro-cli"};
    for (const std::string& word : words) arguments << QString::fromStdString(word);
    std::ostringstream out, err;
    const Console console{out, err, false, outIsTerminal};
    const int status = RunCli(arguments, fake.platform, console);
    return {status, out.str(), err.str()};
}

// Counts newline characters, so text whose last line lacks a newline counts one short. The tests
// use it to require a single-line message or a given number of rows.
int Lines(const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// One bad command line. name becomes the test's suffix through the lambda at the end of the
// instantiation.
struct UsageCase {
    const char* name;
    std::vector<std::string> words;
};

class BadUsageTest : public ::testing::TestWithParam<UsageCase> {};

// Every bad command line must exit with the usage status and print exactly one line. It must do so
// before the platform starts anything or sends a datagram.
TEST_P(BadUsageTest, ExitsTwoWithOneLineAndTouchesNoSocket) {
    FakePlatform fake;
    const Outcome run = RunWith(fake, GetParam().words);
    EXPECT_EQ(run.status, ExitUsage);
    // Summing both streams lets the one line go to either of them.
    EXPECT_EQ(Lines(run.out + run.err), 1) << run.out << run.err;
    EXPECT_EQ(fake.startups, 0);
    EXPECT_TRUE(fake.sent.empty());
}

// A MAC address in colon form. The program prints it back in dash form, 00-1A-2B-3C-4D-01, as the
// expected outputs below show.
const std::string Mac = "00:1A:2B:3C:4D:01";

INSTANTIATE_TEST_SUITE_P(
    Arguments, BadUsageTest,
    ::testing::Values(
        UsageCase{"NoCommand", {}}, UsageCase{"UnknownCommand", {"scan"}},
        UsageCase{"UnknownOption", {"search", "--all"}},
        UsageCase{"BadFormat", {"search", "--format", "xml"}},
        UsageCase{"TimeoutNotADuration", {"search", "--timeout", "2x"}},
        UsageCase{"TimeoutAFraction", {"search", "--timeout", "1.5s"}},
        UsageCase{"TimeoutPastItsLongest", {"search", "--timeout", "2h"}},
        UsageCase{"WaitPortNotADuration", {"search", "--wait-port", "5 s"}},
        UsageCase{"SetMaskPrefixTooLong",
                  {"set", "00:1A:2B:3C:4D:5E", "--ip", "10.0.0.5", "--mask", "/33"}},
        UsageCase{"TimeoutZero", {"search", "--timeout", "0"}},
        UsageCase{"StrayOperand", {"search", "now"}},
        UsageCase{"SearchBadMac", {"search", "--mac", "00:1A:2B:3C:4D"}},
        UsageCase{"SetWithoutMac", {"set", "--ip", "10.0.0.5", "--mask", "255.0.0.0"}},
        UsageCase{"SetBadMac", {"set", "00:1A:2B", "--ip", "10.0.0.5", "--mask", "255.0.0.0"}},
        UsageCase{"SetWithoutIp", {"set", Mac, "--mask", "255.0.0.0"}},
        UsageCase{"SetIpTwice",
                  {"set", Mac, "--ip", "10.0.0.5", "--ip", "10.0.0.6", "--mask", "255.0.0.0"}},
        UsageCase{"SetIpNotADottedQuad", {"set", Mac, "--ip", "10.0.0", "--mask", "255.0.0.0"}},
        UsageCase{"SetIpAbove255", {"set", Mac, "--ip", "10.0.0.256", "--mask", "255.0.0.0"}},
        UsageCase{"SetForceDoesNotMendText",
                  {"set", Mac, "--ip", "10.0.0.x", "--mask", "255.0.0.0", "--force"}},
        UsageCase{"SetMaskWithHoles", {"set", Mac, "--ip", "10.0.0.5", "--mask", "255.0.255.0"}},
        UsageCase{"SetBroadcastAddress",
                  {"set", Mac, "--ip", "10.255.255.255", "--mask", "255.0.0.0"}},
        UsageCase{
            "SetGatewayOutside",
            {"set", Mac, "--ip", "10.0.0.5", "--mask", "255.255.255.0", "--gateway", "10.0.1.1"}},
        UsageCase{"SetNegativeRetries",
                  {"set", Mac, "--ip", "10.0.0.5", "--mask", "255.0.0.0", "--retries", "-1"}},
        UsageCase{"ApplyWithoutPlan", {"apply"}},
        UsageCase{"ApplyMissingFile", {"apply", "/nonexistent/plan.csv"}},
        UsageCase{"ApplyCsvFormat", {"apply", "plan.csv", "--format", "csv"}},
        UsageCase{"PingBadAddress", {"ping", "10.0.0.1.5"}},
        UsageCase{"PingCountZero", {"ping", "10.0.0.1", "-c", "0"}},
        UsageCase{"ExchangeWithoutText", {"exchange", "10.0.0.1"}},
        UsageCase{"VersionWithMore", {"--version", "extra"}},
        UsageCase{"ExchangeTextOutsideCodePage", {"exchange", "10.0.0.1", "日本"}},
        UsageCase{"WatchAsCsv", {"watch", "--format", "csv"}},
        UsageCase{"WatchWithAnOperand", {"watch", "eth0"}},
        UsageCase{"WatchListensTooLong", {"watch", "--timeout", "600000"}}),
    [](const auto& info) { return std::string(info.param.name); });

// What a mistyped command line is told, in the program's own words, with the nearest word when
// one is close enough to be meant.
struct MessageCase {
    const char* name;
    std::vector<std::string> words;
    // The whole expected stderr without its final newline, which the test adds.
    std::string err;
};

// googletest prints a parameter through PrintTo when it reports a failing case. Printing only the
// name keeps the word vectors and long messages out of that report.
void PrintTo(const MessageCase& row, std::ostream* out) { *out << row.name; }

class UsageMessageTest : public ::testing::TestWithParam<MessageCase> {};

// Unlike the bad-usage suite, this one fixes the exact wording. Nothing may appear on stdout, the
// message must appear on stderr with one trailing newline, and the platform must not start.
TEST_P(UsageMessageTest, SaysWhatIsWrongAndWhatWasMeant) {
    FakePlatform fake;
    const Outcome run = RunWith(fake, GetParam().words);
    EXPECT_EQ(run.status, ExitUsage);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, GetParam().err + "\n");
    EXPECT_EQ(fake.startups, 0);
}

// The list of commands that closes every unknown-command message, with its leading space. 'se'
// begins both search and set, so it gets no suggestion. 'exch' begins only exchange, so it gets
// one.
const std::string Commands =
    " (the commands are search, set, apply, assign, ping, exchange, history, undo, replace, watch, "
    "snapshot or diff)";

// Each message names the program, then the command once one was parsed, then the word as typed. A
// suggestion is added only when one word is near: swapped letters, one wrong letter, the beginning
// of exactly one name, or a long option typed with one dash. Option errors end by pointing at the
// matching --help, while assign's pool errors end with 'nothing was sent' instead. In '--format
// --x --all' only '--all' is named, so '--x' is consumed as the format's value.
INSTANTIATE_TEST_SUITE_P(
    Messages, UsageMessageTest,
    ::testing::Values(
        MessageCase{"SwappedLetters",
                    {"serach"},
                    "kelvaro-cli: unknown command 'serach'; did you mean 'search'?" + Commands},
        MessageCase{"OneLetterOff",
                    {"histroy"},
                    "kelvaro-cli: unknown command 'histroy'; did you mean 'history'?" + Commands},
        MessageCase{"TheBeginningOfOne",
                    {"exch"},
                    "kelvaro-cli: unknown command 'exch'; did you mean 'exchange'?" + Commands},
        MessageCase{"TheBeginningOfTwo", {"se"}, "kelvaro-cli: unknown command 'se'" + Commands},
        MessageCase{"NothingNear", {"scan"}, "kelvaro-cli: unknown command 'scan'" + Commands},
        MessageCase{"HelpOfAMistypedCommand",
                    {"help", "udno"},
                    "kelvaro-cli: no command 'udno'; did you mean 'undo'?" + Commands},
        MessageCase{"MistypedTopOption",
                    {"--verison"},
                    "kelvaro-cli: unknown option '--verison'; did you mean '--version'? (see "
                    "'kelvaro-cli --help')"},
        MessageCase{"VersionWithMore",
                    {"--version", "extra"},
                    "kelvaro-cli: unexpected argument 'extra' after --version (see 'kelvaro-cli "
                    "--help')"},
        MessageCase{"MistypedOption",
                    {"search", "--intreface", "lab0"},
                    "kelvaro-cli search: unknown option '--intreface'; did you mean "
                    "'--interface'? (see 'kelvaro-cli search --help')"},
        MessageCase{"MistypedOptionWithValue",
                    {"search", "--formt=json"},
                    "kelvaro-cli search: unknown option '--formt'; did you mean '--format'? "
                    "(see 'kelvaro-cli search --help')"},
        MessageCase{"BeginningOfAnOption",
                    {"set", Mac, "--dry"},
                    "kelvaro-cli set: unknown option '--dry'; did you mean '--dry-run'? (see "
                    "'kelvaro-cli set --help')"},
        MessageCase{"LongOptionWithOneDash",
                    {"search", "-quiet"},
                    "kelvaro-cli search: unknown option '-quiet'; did you mean '--quiet'? (see "
                    "'kelvaro-cli search --help')"},
        MessageCase{"UnknownShortOptionAfterKnownOnes",
                    {"search", "-qx"},
                    "kelvaro-cli search: unknown option '-qx' (see 'kelvaro-cli search --help')"},
        MessageCase{"AValueThatLooksLikeAnOption",
                    {"search", "--format", "--x", "--all"},
                    "kelvaro-cli search: unknown option '--all' (see 'kelvaro-cli search "
                    "--help')"},
        MessageCase{"OptionWithoutItsValue",
                    {"search", "--timeout"},
                    "kelvaro-cli search: --timeout needs a value (MS) (see 'kelvaro-cli search "
                    "--help')"},
        MessageCase{"SwitchWithAValue",
                    {"search", "--quiet=yes"},
                    "kelvaro-cli search: --quiet takes no value (see 'kelvaro-cli search "
                    "--help')"},
        MessageCase{"AssignWithoutAChoice",
                    {"assign", "--pool", "198.18.0.100-198.18.0.110", "--mask", "255.255.255.0"},
                    "kelvaro-cli assign: give one of --only-default ADDR, --mac MAC or --all (see "
                    "'kelvaro-cli assign --help')"},
        MessageCase{"AssignWithTwoChoices",
                    {"assign", "--pool", "198.18.0.100-198.18.0.110", "--mask", "255.255.255.0",
                     "--all", "--mac", Mac},
                    "kelvaro-cli assign: give one of --only-default ADDR, --mac MAC or --all (see "
                    "'kelvaro-cli assign --help')"},
        MessageCase{
            "AssignReversedPool",
            {"assign", "--pool", "198.18.0.120-198.18.0.110", "--mask", "255.255.255.0", "--all"},
            "kelvaro-cli assign: pool 198.18.0.120-198.18.0.110 is reversed: its first "
            "address is above its last; nothing was sent"},
        MessageCase{
            "AssignPoolWithTheBroadcastAddress",
            {"assign", "--pool", "198.18.0.200-198.18.0.255", "--mask", "255.255.255.0", "--all"},
            "kelvaro-cli assign: pool 198.18.0.200-198.18.0.255: address 198.18.0.255 is "
            "the broadcast address of mask 255.255.255.0; nothing was sent"},
        MessageCase{"AssignUnknownOrder",
                    {"assign", "--pool", "198.18.0.100-198.18.0.110", "--mask", "255.255.255.0",
                     "--all", "--order", "ip"},
                    "kelvaro-cli assign: --order takes mac or arrival, not 'ip' (see "
                    "'kelvaro-cli assign --help')"},
        MessageCase{"WaitWithoutAUnit",
                    {"apply", "plan.csv", "--wait", "10"},
                    "kelvaro-cli apply: wait '10' has no unit: give s, m or h, e.g. 90s, 10m, 2h "
                    "(see 'kelvaro-cli apply --help')"},
        MessageCase{"WaitOverADay",
                    {"assign", "--pool", "198.18.0.100-198.18.0.110", "--mask", "255.255.255.0",
                     "--all", "--wait", "25h"},
                    "kelvaro-cli assign: wait '25h' is over 24 hours (see 'kelvaro-cli assign "
                    "--help')"},
        MessageCase{"ExchangeWithoutText",
                    {"exchange", "198.18.0.10"},
                    "kelvaro-cli exchange: TEXT is missing (see 'kelvaro-cli exchange --help')"},
        MessageCase{"ExchangeWithoutAnything",
                    {"exchange"},
                    "kelvaro-cli exchange: ADDRESS and TEXT are missing (see 'kelvaro-cli "
                    "exchange --help')"},
        MessageCase{"PingIntervalIsLongOnly",
                    {"ping", "198.18.0.10", "-i", "100"},
                    "kelvaro-cli ping: unknown option '-i'; did you mean '--interval'? (see "
                    "'kelvaro-cli ping --help')"},
        MessageCase{"PingWithoutAddress",
                    {"ping"},
                    "kelvaro-cli ping: ADDRESS is missing (see 'kelvaro-cli ping --help')"}),
    [](const auto& info) { return std::string(info.param.name); });

Bytes Founded(std::uint8_t macLast, Ipv4Address savedIp) {
    return testing::Founded()
        .Mac({0x00, 0x1A, 0x2B, 0x3C, 0x4D, macLast})
        .SavedIp(FormatAddress(savedIp))
        .SavedMask("255.255.255.0")
        .SavedGateway("198.18.0.1")
        .Datagram();
}

// Walks every command in the table. rfind(prefix, 0) == 0 checks that the output starts with
// prefix, so help must open with an Examples block whose first line runs that same command, and
// must also carry a Usage line. The ASSERT keeps an empty table from letting the loop pass without
// checking anything.
TEST(CommandTest, HelpLeadsWithExamplesOnEveryCommand) {
    ASSERT_FALSE(CommandTable().empty());
    for (const CommandSpec* spec : CommandTable()) {
        const char* command = spec->name;
        FakePlatform fake;
        const Outcome run = RunWith(fake, {command, "--help"});
        EXPECT_EQ(run.status, ExitSuccess) << command;
        EXPECT_EQ(run.out.rfind("Examples:\n  kelvaro-cli " + std::string(command), 0), 0u)
            << run.out;
        EXPECT_NE(run.out.find("Usage: kelvaro-cli " + std::string(command)), std::string::npos);
        EXPECT_TRUE(run.err.empty());
        EXPECT_EQ(fake.startups, 0);
    }
}

// Version output is a single line that opens with the program name and a space.
TEST(CommandTest, VersionNamesTheProgram) {
    FakePlatform fake;
    const Outcome run = RunWith(fake, {"--version"});
    EXPECT_EQ(run.status, ExitSuccess);
    EXPECT_EQ(run.out.rfind("kelvaro-cli ", 0), 0u);
    EXPECT_EQ(Lines(run.out), 1);
}

// No reply is queued, so the search waits out its 300 ms and finds nothing. The status says so,
// yet stdout still holds an empty JSON array a script can parse, and stderr repeats the timeout
// that was given.
TEST(CommandTest, SearchWithNothingFoundExitsOneAndStillPrintsParsableJson) {
    FakePlatform fake;
    const Outcome run = RunWith(fake, {"search", "--format", "json", "--timeout", "300"});
    EXPECT_EQ(run.status, ExitNothingFound);
    EXPECT_EQ(run.out, "[]\n");
    EXPECT_EQ(run.err,
              "kelvaro-cli search: no device answered within 300 ms; check the cable and "
              "that the firewall lets UDP port 5002 in\n");
}

// One search case. phantoms are replies queued after the real device's reply, and warning is the
// exact stderr expected.
struct NoDeviceMacCase {
    const char* name;
    std::vector<MacAddress> phantoms;  // replies whose MAC address no device has
    const char* warning;               // on stderr; empty: none
};

class NoDeviceMacTest : public ::testing::TestWithParam<NoDeviceMacCase> {};

// Junk that carries the reply's header with an all-zero or a group MAC address is no device:
// the search lists the device that answered, and says how many replies it passed over.
TEST_P(NoDeviceMacTest, SearchPassesOverRepliesNoDeviceSendsAndCountsThem) {
    // The real device is queued at 5 and the phantoms at 6, 7, 8 and so on. Only device 01 may be
    // listed, and the warning counts the rest.
    FakePlatform fake;
    fake.QueueDatagram(Founded(0x01, {198, 18, 0, 50}), 5);
    std::int64_t at = 6;
    for (const MacAddress& mac : GetParam().phantoms)
        fake.QueueDatagram(testing::Founded().Mac(mac).Datagram(), at++);
    const Outcome run = RunWith(fake, {"search", "--format", "csv", "--fields", "mac"});
    EXPECT_EQ(run.status, ExitSuccess) << run.err;
    // With the mac field alone in CSV, the output is the header plus device 01 in dash form, each
    // line ended by CRLF.
    EXPECT_EQ(run.out, "mac\r\n00-1A-2B-3C-4D-01\r\n");
    EXPECT_EQ(run.err, GetParam().warning);
}

// AllZeros skips one reply and uses the singular 'reply'. The three-phantom case adds a multicast
// and the broadcast address, and both the count and the plural change with them.
INSTANTIATE_TEST_SUITE_P(
    Replies, NoDeviceMacTest,
    ::testing::Values(
        NoDeviceMacCase{"OnlyADevice", {}, ""},
        NoDeviceMacCase{
            "AllZeros",
            {{0, 0, 0, 0, 0, 0}},
            "kelvaro-cli: warning: passed over 1 reply with an all-zero or group MAC\n"},
        NoDeviceMacCase{
            "ZerosMulticastAndBroadcast",
            {{0, 0, 0, 0, 0, 0},
             {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01},
             {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
            "kelvaro-cli: warning: passed over 3 replies with an all-zero or group MAC\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// With bindFails set, the port cannot be bound. stderr gets a single line that opens with the
// port, the status is the network one, and stdout stays empty.
TEST(CommandTest, PortInUseIsANetworkError) {
    FakePlatform fake;
    fake.bindFails = true;
    const Outcome run =
        RunWith(fake, {"set", Mac, "--ip", "198.18.0.60", "--mask", "255.255.255.0"});
    EXPECT_EQ(run.status, ExitNetwork);
    EXPECT_EQ(Lines(run.err), 1);
    EXPECT_EQ(run.err.rfind("kelvaro-cli set: UDP port 5002 is in use.", 0), 0u) << run.err;
    EXPECT_TRUE(run.out.empty());
}

// reported lists, in order, the after-reboot address each search will see. An empty list means no
// device answers at all.
struct SetCase {
    const char* name;
    std::vector<Ipv4Address> reported;  // after-reboot address in each search, one search each
    int status;
    std::string out;  // results
    std::string err;  // refusals and failures
};

class SetResultTest : public ::testing::TestWithParam<SetCase> {};

// The first reply is queued at 10 and every later one at 1010, one per search. Verified sees Old
// and then New after one write. VerifiedAfterARetry needs a second write. NotVerified sees Old in
// all three searches, so it ends not verified under --retries 1. AlreadyThere sees New at once and
// writes nothing.
TEST_P(SetResultTest, PrintsOneResultLine) {
    FakePlatform fake;
    std::int64_t gap = 10;
    for (const Ipv4Address& address : GetParam().reported) {
        fake.QueueDatagram(Founded(0x01, address), gap);
        gap = 1010;
    }
    const Outcome run = RunWith(
        fake, {"set", Mac, "--ip", "198.18.0.60", "--mask", "255.255.255.0", "--retries", "1"});
    EXPECT_EQ(run.status, GetParam().status);
    EXPECT_EQ(run.out, GetParam().out);
    EXPECT_EQ(run.err, GetParam().err);
}

// Old is the after-reboot address a device reports before the write, and New is the address set
// asks for with --ip 198.18.0.60.
const Ipv4Address Old{198, 18, 0, 50}, New{198, 18, 0, 60};

// On a terminal, a table keeps its lines (the header, then one line a device) while control
// characters inside them are replaced; in a pipe it is passed as it stands.
TEST(CommandTest, ATableOnATerminalKeepsItsLinesAndLosesItsControls) {
    for (const bool terminal : {false, true}) {
        FakePlatform fake;
        fake.QueueDatagram(Founded(0x01, Old), 10);
        fake.QueueDatagram(Founded(0x02, New), 10);
        const Outcome search =
            RunWith(fake, {"search", "--fields", "mac,after_reboot_ip"}, terminal);
        EXPECT_EQ(search.status, ExitSuccess) << search.err;
        EXPECT_EQ(Lines(search.out), 3) << terminal << ": " << search.out;
        EXPECT_EQ(search.out.find('?'), std::string::npos) << search.out;
        // A fresh fake with one device for the CSV run. Its bytes, CRLF included, must match on a
        // terminal and in a pipe, so cleaning never removes the carriage return the format adds
        // itself.
        FakePlatform csvFake;
        csvFake.QueueDatagram(Founded(0x01, Old), 10);
        const Outcome csv =
            RunWith(csvFake, {"search", "--format", "csv", "--fields", "mac"}, terminal);
        EXPECT_EQ(csv.out, "mac\r\n00-1A-2B-3C-4D-01\r\n") << terminal;
    }
}

// '(1 write)' and '(2 writes)' count the configuration writes that set sent. 'gateway unchanged'
// appears because the command line gives no --gateway. Refusals and failures go to stderr with
// stdout left empty, and AlreadyThere and NotFound both end with 'nothing was sent'.
INSTANTIATE_TEST_SUITE_P(
    Results, SetResultTest,
    ::testing::Values(
        SetCase{"Verified",
                {Old, New},
                ExitSuccess,
                "verified: 00-1A-2B-3C-4D-01 reports after-reboot 198.18.0.60 mask 255.255.255.0 "
                "gateway unchanged (1 write)\n",
                ""},
        SetCase{"VerifiedAfterARetry",
                {Old, Old, New},
                ExitSuccess,
                "verified: 00-1A-2B-3C-4D-01 reports after-reboot 198.18.0.60 mask 255.255.255.0 "
                "gateway unchanged (2 writes)\n",
                ""},
        SetCase{"NotVerified",
                {Old, Old, Old},
                ExitNotVerified,
                "",
                "kelvaro-cli set: not verified: 00-1A-2B-3C-4D-01: the device still reports "
                "after-reboot 198.18.0.50 mask 255.255.255.0 gateway 198.18.0.1; try again with "
                "more --retries\n"},
        SetCase{"AlreadyThere",
                {New},
                ExitSuccess,
                "unchanged: 00-1A-2B-3C-4D-01 already reports after-reboot 198.18.0.60 mask "
                "255.255.255.0 gateway unchanged; nothing was sent\n",
                ""},
        SetCase{"NotFound",
                {},
                ExitNothingFound,
                "",
                "kelvaro-cli set: not found: 00-1A-2B-3C-4D-01: no device with MAC address "
                "00-1A-2B-3C-4D-01 answered; 'kelvaro-cli search' lists the devices that do; "
                "nothing was sent\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// terminal says whether stdout counts as a terminal. shown is the expected stdout without its
// final newline.
struct ExchangeCase {
    const char* name;
    bool terminal;
    std::string reply;  // bytes as the device sends them, in code page 1251
    std::string shown;
};

class ExchangeTest : public ::testing::TestWithParam<ExchangeCase> {};

TEST_P(ExchangeTest, ShowsTheReplyAsTextAndKeepsDevicesFromDrivingATerminal) {
    FakePlatform fake;
    fake.QueueDatagram(Bytes(GetParam().reply.begin(), GetParam().reply.end()), 5,
                       {{198, 18, 0, 10}, 5001});
    const Outcome run = RunWith(fake, {"exchange", "198.18.0.10", "ping?"}, GetParam().terminal);
    EXPECT_EQ(run.status, ExitSuccess);
    EXPECT_EQ(run.out, GetParam().shown + "\n");
    ASSERT_EQ(fake.sent.size(), 1u);
    EXPECT_EQ(fake.sent[0].bytes, (Bytes{'p', 'i', 'n', 'g', '?'}));
}

// Cyrillic checks that bytes in the device's code page become the matching text. On a terminal the
// escape and bell bytes each become '?' while the tab is kept. In a pipe every byte passes
// unchanged.
INSTANTIATE_TEST_SUITE_P(
    Replies, ExchangeTest,
    ::testing::Values(ExchangeCase{"Cyrillic", true, "\xEF\xF0\xE8\xE2\xE5\xF2", "привет"},
                      ExchangeCase{"EscapesOnATerminal", true, "\x1B[2Jok\tgo\x07", "?[2Jok\tgo?"},
                      ExchangeCase{"EscapesKeptForAPipe", false, "\x1B[2Jok\x07", "\x1B[2Jok\x07"}),
    [](const auto& info) { return std::string(info.param.name); });

// With no reply queued, exchange prints its error on stderr and exits with the nothing-found
// status.
TEST(CommandTest, ExchangeWithoutAReplyPrintsTheTestPagesError) {
    FakePlatform fake;
    const Outcome run = RunWith(fake, {"exchange", "198.18.0.10", "ping?"});
    EXPECT_EQ(run.status, ExitNothingFound);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "kelvaro-cli exchange: ERROR! no answer from 198.18.0.10\n");
}

TEST(CommandTest, ApplyRefusesADuplicateMacBeforeAnySearch) {
    QTemporaryDir folder;
    const std::string path = folder.filePath("plan.csv").toStdString();
    std::ofstream(path) << "mac,ip,mask,gateway\n"
                        << Mac << ",198.18.0.60,255.255.255.0,198.18.0.1\n"
                        << Mac << ",198.18.0.61,255.255.255.0,198.18.0.1\n";
    FakePlatform fake;
    const Outcome run = RunWith(fake, {"apply", path});
    EXPECT_EQ(run.status, ExitUsage);
    EXPECT_EQ(run.err, path + ":3: MAC address 00-1A-2B-3C-4D-01 is already on line 2\n" +
                           "kelvaro-cli apply: the plan has 1 problem(s); nothing was sent\n");
    EXPECT_EQ(fake.startups, 0);
    EXPECT_TRUE(run.out.empty());
}

// A plan of many bad rows: the first 20 problems, then how many more, then the refusal.
TEST(CommandTest, ApplyOfManyBadRowsShowsTheFirstTwentyProblemsAndCountsTheRest) {
    QTemporaryDir folder;
    const std::string path = folder.filePath("plan.csv").toStdString();
    std::ofstream plan(path);
    plan << "mac,ip,mask\n";
    for (int i = 0; i < 523; ++i) plan << "not-a-mac,198.18.0.60,255.255.255.0\n";
    // Closing flushes the 523 rows before the program opens the file. Unlike the unnamed stream in
    // PlanFile, this stream would otherwise stay open until the test ends.
    plan.close();
    FakePlatform fake;
    const Outcome run = RunWith(fake, {"apply", path});
    EXPECT_EQ(run.status, ExitUsage);
    EXPECT_EQ(Lines(run.err), 22) << run.err;
    EXPECT_EQ(run.err.rfind(path + ":2: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find("\n" + path + ":21: "), std::string::npos);
    EXPECT_EQ(run.err.find("\n" + path + ":22: "), std::string::npos);
    EXPECT_NE(run.err.find("\n" + path + ": and 503 more problems (from line 22 on)\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("kelvaro-cli apply: the plan has 523 problem(s); nothing was sent\n"),
              std::string::npos);
    EXPECT_EQ(fake.startups, 0);
}

// Writes text to plan.csv inside folder and returns its path. The unnamed stream closes at the end
// of its statement, so the file is complete before the program reads it. Calls with the same
// folder overwrite the same file.
std::string PlanFile(const QTemporaryDir& folder, const std::string& text) {
    const std::string path = folder.filePath("plan.csv").toStdString();
    std::ofstream(path) << text;
    return path;
}

// True when any datagram the fake sent begins with ConfigHeader, that is, when a configuration
// write went out. The dry-run test below shows that a search alone does not make it true.
bool AnyConfigSent(const FakePlatform& fake) {
    return std::any_of(fake.sent.begin(), fake.sent.end(), [](const auto& s) {
        return std::equal(ConfigHeader.begin(), ConfigHeader.end(), s.bytes.begin());
    });
}

// A dry run still searches, with one platform startup, but writes nothing. No device answers with
// MAC 09, so row 3 is not_found and the whole run takes the nothing-found status. Empty gateways
// show as '-', and /24 comes from mask 255.255.255.0.
TEST(CommandTest, ApplyDryRunSearchesAndSendsNoWrite) {
    QTemporaryDir folder;
    const std::string path = PlanFile(folder, "mac,ip,mask,gateway\n" + Mac +
                                                  ",198.18.0.60,255.255.255.0,\n"
                                                  "00:1A:2B:3C:4D:09,198.18.0.61,255.255.255.0,\n");
    FakePlatform fake;
    fake.QueueDatagram(Founded(0x01, Old), 10);
    const Outcome run = RunWith(fake, {"apply", path, "--dry-run"});
    EXPECT_EQ(run.status, ExitNothingFound);
    EXPECT_EQ(run.out,
              "LINE   MAC                RESULT            WRITES   IP                  GATEWAY  "
              "        DETAIL\n"
              "2      00-1A-2B-3C-4D-01  would_write       0        198.18.0.60/24      -        "
              "        nothing sent (--dry-run)\n"
              "3      00-1A-2B-3C-4D-09  not_found         0        198.18.0.61/24      -        "
              "        no device with MAC address 00-1A-2B-3C-4D-09 answered; 'kelvaro-cli "
              "search' lists the devices that do\n");
    EXPECT_EQ(fake.startups, 1);
    EXPECT_FALSE(AnyConfigSent(fake));
}

// On a terminal the output keeps its own line breaks, one row a line (CSV's CRLF too), while a
// control character that came from outside, here in an interface's name, is still cleaned.
struct TerminalCase {
    const char* name;
    std::vector<std::string> words;
    // The line end every row must have: CRLF for CSV, LF for the others.
    const char* lineEnd;
    const char* cleaned;  // how the interface's name shows
};

// As with MessageCase, a failure report shows only the case's name.
void PrintTo(const TerminalCase& row, std::ostream* out) { *out << row.name; }

class TerminalOutputTest : public ::testing::TestWithParam<TerminalCase> {};

// The interface's name carries an escape sequence and a trailing carriage return, and both replies
// arrive on that interface, so each row can show the name.
TEST_P(TerminalOutputTest, KeepsOneRowALineAndCleansTheFields) {
    FakePlatform fake;
    fake.interfaces.push_back({FakePlatform::Ethernet("lab\x1b[31m0\r", 3, {198, 18, 0, 1})});
    // The final 3 matches the index given to that interface, and the rows are expected to name it.
    fake.QueueDatagram(Founded(0x01, Old), 10, {{198, 18, 0, 10}, 5002}, 3);
    fake.QueueDatagram(Founded(0x02, Old), 20, {{198, 18, 0, 12}, 5002}, 3);
    std::vector<std::string> words = {"search"};
    words.insert(words.end(), GetParam().words.begin(), GetParam().words.end());
    const Outcome shown = RunWith(fake, words, true);
    EXPECT_EQ(shown.status, ExitSuccess) << shown.err;
    // On a terminal, no escape byte may survive anywhere in the output.
    EXPECT_EQ(shown.out.find('\x1b'), std::string::npos);
    // In cleaned, the first '?' sits at offset 3, where it replaces the escape byte after 'lab'.
    // Requiring the first '?' of the whole output to be that one proves nothing earlier, such as
    // the header, was altered.
    EXPECT_EQ(shown.out.find('?'), shown.out.find(GetParam().cleaned) + 3) << shown.out;
    std::vector<std::string> lines;
    // Splits the output after each newline and keeps the newline with its line. A last line
    // without one fails the assertion.
    for (std::size_t at = 0; at < shown.out.size();) {
        const std::size_t end = shown.out.find('\n', at);
        ASSERT_NE(end, std::string::npos) << shown.out;
        lines.push_back(shown.out.substr(at, end + 1 - at));
        at = end + 1;
    }
    ASSERT_EQ(lines.size(), 3u) << shown.out;
    for (const std::string& line : lines) {
        EXPECT_THAT(line, ::testing::EndsWith(GetParam().lineEnd));
        // Each line must hold as many carriage returns as its line end's length minus one: one for
        // CRLF, none for LF. So the carriage return that ends the interface's name must have
        // become '?', while CSV's own line end keeps its place.
        EXPECT_EQ(std::count(line.begin(), line.end(), '\r'),
                  std::string(GetParam().lineEnd).size() - 1)
            << line;
    }
    EXPECT_THAT(lines[1], ::testing::HasSubstr("00-1A-2B-3C-4D-01"));
    EXPECT_THAT(lines[1], ::testing::HasSubstr(GetParam().cleaned));
    EXPECT_THAT(lines[2], ::testing::HasSubstr("00-1A-2B-3C-4D-02"));
    // In a pipe the name passes as the system gave it.
    FakePlatform again;
    again.interfaces = fake.interfaces;
    again.QueueDatagram(Founded(0x01, Old), 10, {{198, 18, 0, 10}, 5002}, 3);
    EXPECT_THAT(RunWith(again, words, false).out, ::testing::HasSubstr("lab\x1b[31m0"));
}

// Every format shows the name the same way: 'lab', '?', the rest of the sequence, '0', '?'. Both
// the escape byte and the carriage return are replaced.
INSTANTIATE_TEST_SUITE_P(
    Formats, TerminalOutputTest,
    ::testing::Values(TerminalCase{"Table", {}, "\n", "lab?[31m0?"},
                      TerminalCase{
                          "TableOfFields", {"--fields", "mac,interface"}, "\n", "lab?[31m0?"},
                      TerminalCase{"Csv", {"--format", "csv"}, "\r\n", "lab?[31m0?"},
                      TerminalCase{"Tsv", {"--format", "tsv"}, "\n", "lab?[31m0?"}),
    [](const auto& info) { return std::string(info.param.name); });

// A refusal that already says that nothing was sent does not say it twice.
TEST(CommandTest, AJournalThatCannotBeWrittenSaysNothingWasSentOnce) {
    // /dev/null is a device file, not a folder, so nothing can be created beneath it and the
    // journal cannot be written. The saved value is put back right after the run.
    const QByteArray saved = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", "/dev/null/state");
    FakePlatform fake;
    fake.QueueDatagram(Founded(0x01, Old), 10);
    const Outcome run =
        RunWith(fake, {"set", Mac, "--ip", "198.18.0.60", "--mask", "255.255.255.0"});
    qputenv("XDG_STATE_HOME", saved);
    // The command stops before its write. The status is the network one, stderr has a single line,
    // and 'nothing was sent' appears in it only once.
    EXPECT_EQ(run.status, ExitNetwork) << run.err;
    EXPECT_FALSE(AnyConfigSent(fake));
    EXPECT_EQ(Lines(run.err), 1) << run.err;
    const std::string said = "nothing was sent";
    const std::size_t first = run.err.find(said);
    EXPECT_NE(first, std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(said, first + 1), std::string::npos) << run.err;
}

// The same two-row plan goes out as a table and as CSV with stdout a terminal. Header plus two
// rows makes three lines, and no character is replaced, so CSV's carriage returns survive the
// cleaning.
TEST(CommandTest, ApplyOnATerminalShowsOneRowALine) {
    QTemporaryDir folder;
    const std::string path = PlanFile(folder, "mac,ip,mask\n" + Mac +
                                                  ",198.18.0.60,255.255.255.0\n"
                                                  "00:1A:2B:3C:4D:09,198.18.0.61,255.255.255.0\n");
    for (const char* format : {"table", "csv"}) {
        FakePlatform fake;
        fake.QueueDatagram(Founded(0x01, Old), 10);
        const Outcome run = RunWith(fake, {"apply", path, "--dry-run", "-f", format}, true);
        EXPECT_EQ(run.status, ExitNothingFound) << format;
        EXPECT_EQ(Lines(run.out), 3) << run.out;
        EXPECT_EQ(run.out.find('?'), std::string::npos) << run.out;
    }
}

// Device 01 is queued with Old, then with New at 1010 for the verify search, so row 2 is verified.
// Device 09 never answers. JSON Lines gives one object per row, two lines in all, and the run
// takes the nothing-found status with a count of the rows not done.
TEST(CommandTest, ApplyThatWroteOneRowAndFoundNotTheOtherExitsOneAndSaysWhich) {
    QTemporaryDir folder;
    const std::string path = PlanFile(folder, "mac,ip,mask\n" + Mac +
                                                  ",198.18.0.60,255.255.255.0\n"
                                                  "00:1A:2B:3C:4D:09,198.18.0.61,255.255.255.0\n");
    FakePlatform fake;
    fake.QueueDatagram(Founded(0x01, Old), 10);
    fake.QueueDatagram(Founded(0x01, New), 1010);
    const Outcome run = RunWith(fake, {"apply", path, "--format", "jsonl"});
    EXPECT_EQ(run.status, ExitNothingFound);
    EXPECT_EQ(Lines(run.out), 2);
    // The searched text fixes the key order and the ': ' and ', ' spacing inside each object.
    EXPECT_NE(run.out.find("\"line\": 2, \"mac\": \"00-1A-2B-3C-4D-01\", \"result\": \"verified\""),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\"result\": \"not_found\""), std::string::npos);
    EXPECT_EQ(run.err, "kelvaro-cli apply: 1 of 2 row(s) not done\n");
}

// The result keeps both views of the device. 'device' is the device as found before the write,
// after-reboot .50, and 'verified_device' is what the verify search saw, .60. 'gateway' is null
// because none was given, and 'writes' is 1.
TEST(CommandTest, SetAsJsonCarriesTheDeviceAsFoundAndAsVerified) {
    FakePlatform fake;
    fake.QueueDatagram(Founded(0x01, Old), 10);
    fake.QueueDatagram(Founded(0x01, New), 1010);
    const Outcome run = RunWith(
        fake, {"set", Mac, "--ip", "198.18.0.60", "--mask", "255.255.255.0", "--format", "json"});
    EXPECT_EQ(run.status, ExitSuccess);
    QJsonParseError error;
    const QJsonObject result =
        QJsonDocument::fromJson(QByteArray::fromStdString(run.out), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << run.out;
    EXPECT_EQ(result.value("result").toString(), "verified");
    EXPECT_EQ(result.value("writes").toInt(), 1);
    EXPECT_TRUE(result.value("gateway").isNull());
    EXPECT_EQ(result.value("device").toObject().value("after_reboot_ip").toString(), "198.18.0.50");
    EXPECT_EQ(result.value("verified_device").toObject().value("after_reboot_ip").toString(),
              "198.18.0.60");
}

struct SetRefusalCase {
    const char* name;
    std::vector<std::string> words;
    std::string err;
};

class SetRefusalTest : public ::testing::TestWithParam<SetRefusalCase> {};

// Values that would strand a device are refused on stderr, before any search.
TEST_P(SetRefusalTest, RefusedOnStderrWithTheRuleAndNothingSent) {
    FakePlatform fake;
    std::vector<std::string> words = {"set", Mac};
    // The case's words follow 'set' and the MAC. The expected stderr wraps the case's rule in the
    // refusal's fixed opening and the note that --force writes it anyway. Zero startups shows the
    // check ran before any search.
    words.insert(words.end(), GetParam().words.begin(), GetParam().words.end());
    const Outcome run = RunWith(fake, words);
    EXPECT_EQ(run.status, ExitUsage);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "kelvaro-cli set: refused: 00-1A-2B-3C-4D-01: " + GetParam().err +
                           " (--force writes it all the same); nothing was sent\n");
    EXPECT_EQ(fake.startups, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Values, SetRefusalTest,
    ::testing::Values(SetRefusalCase{"LimitedBroadcast",
                                     {"--ip", "255.255.255.255", "--mask", "255.255.255.0"},
                                     "address 255.255.255.255 is the limited broadcast address"},
                      SetRefusalCase{"Loopback",
                                     {"--ip", "127.0.0.5", "--mask", "255.0.0.0"},
                                     "address 127.0.0.5 is a loopback address (127.0.0.0/8)"},
                      SetRefusalCase{"MaskZero",
                                     {"--ip", "198.18.0.60", "--mask", "0.0.0.0"},
                                     "mask 0.0.0.0 leaves the device no subnet"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CommandTest, ForceWritesASpecialAddress) {
    FakePlatform fake;
    fake.QueueDatagram(Founded(0x01, Old), 10);
    const Outcome run = RunWith(fake, {"set", Mac, "--ip", "224.0.0.5", "--mask", "255.255.255.0",
                                       "--force", "--no-verify"});
    EXPECT_EQ(run.status, ExitSuccess) << run.err;
    EXPECT_TRUE(AnyConfigSent(fake));
}

// routeFails leaves the search request nowhere to go. The status is the network one, and the list
// of usable interfaces reads 'none'.
TEST(CommandTest, NothingCouldBeSentIsANetworkErrorThatListsTheUsableInterfaces) {
    FakePlatform fake;
    fake.routeFails = true;  // only loopback: the request has nowhere to go
    const Outcome run = RunWith(fake, {"search"});
    EXPECT_EQ(run.status, ExitNetwork);
    EXPECT_EQ(run.err,
              "kelvaro-cli search: the Search request could not be sent through any interface; "
              "nothing was sent (usable: none)\n");
}

struct InterfaceCase {
    const char* name;
    std::string interfaceName;
    std::string why;
};

class InterfaceOptionTest : public ::testing::TestWithParam<InterfaceCase> {};

// Besides the usable lab0, the fake has four more interfaces, one each that is down, loopback,
// without IPv4, or point-to-point. Naming any of them, or a name that does not exist, must fail
// before startup with the reason and a usable list holding only lab0.
TEST_P(InterfaceOptionTest, SaysWhyAnInterfaceCannotBeUsedAndListsThoseThatCan) {
    FakePlatform fake;
    fake.interfaces.push_back({FakePlatform::Ethernet("lab0", 3, {198, 18, 0, 1})});
    NetworkInterface down = FakePlatform::Ethernet("lab1", 4, {198, 18, 1, 1});
    down.up = false;
    NetworkInterface loopback = FakePlatform::Ethernet("lo", 1, {127, 0, 0, 1});
    loopback.loopback = true;
    NetworkInterface bare = FakePlatform::Ethernet("lab2", 5, {});
    bare.hasIpv4 = false;
    NetworkInterface tunnel = FakePlatform::Ethernet("tun0", 6, {10, 8, 0, 1});
    tunnel.pointToPoint = true;
    for (const NetworkInterface& i : {down, loopback, bare, tunnel}) fake.interfaces.push_back({i});
    const Outcome run = RunWith(fake, {"search", "-i", GetParam().interfaceName});
    EXPECT_EQ(run.status, ExitNetwork);
    EXPECT_EQ(run.err, "kelvaro-cli search: interface " + GetParam().interfaceName + " " +
                           GetParam().why + "; nothing was sent (usable: lab0)\n");
    EXPECT_EQ(fake.startups, 0);
}

INSTANTIATE_TEST_SUITE_P(Interfaces, InterfaceOptionTest,
                         ::testing::Values(InterfaceCase{"Unknown", "nosuch", "does not exist"},
                                           InterfaceCase{"Down", "lab1", "is down"},
                                           InterfaceCase{"Loopback", "lo", "is loopback"},
                                           InterfaceCase{"NoIpv4", "lab2", "has no IPv4 address"},
                                           InterfaceCase{"PointToPoint", "tun0",
                                                         "is point-to-point"}),
                         [](const auto& info) { return std::string(info.param.name); });

// 'help search' and 'search --help' must print the same text, and that text opens with the search
// examples.
TEST(CommandTest, HelpOfACommandIsThatCommandsHelp) {
    FakePlatform fake;
    const Outcome run = RunWith(fake, {"help", "search"});
    const Outcome direct = RunWith(fake, {"search", "--help"});
    EXPECT_EQ(run.status, ExitSuccess);
    EXPECT_EQ(run.out, direct.out);
    EXPECT_EQ(run.out.rfind("Examples:\n  kelvaro-cli search", 0), 0u);
}

// Every option that --help lists, completion offers, and the other way round.
TEST(CommandTest, CompletionOffersWhatHelpLists) {
    ASSERT_FALSE(CommandTable().empty());
    for (const CommandSpec* spec : CommandTable()) {
        const char* command = spec->name;
        FakePlatform fake;
        // '__complete' with a command and a word asks for the completions of that word, one per
        // line. Here the word is '--'.
        const std::string help = RunWith(fake, {command, "--help"}).out;
        const std::string offered = RunWith(fake, {"__complete", command, "--"}).out;
        std::set<std::string> listed, completed;
        // Collects each word in help that starts with '--', up to a space, comma, '<' or newline.
        // An option followed by its value's name or a comma therefore yields the bare option. A
        // word at the very end runs to the end of the text.
        for (std::size_t at = help.find("--"); at != std::string::npos;
             at = help.find("--", at + 2)) {
            const std::size_t end = help.find_first_of(" ,<\n", at);
            listed.insert(help.substr(at, end - at));
        }
        std::istringstream lines(offered);
        for (std::string line; std::getline(lines, line);) completed.insert(line);
        // Comparing sets checks that each option listed is offered and nothing else is. Order and
        // repeats do not matter.
        EXPECT_EQ(listed, completed) << command;
    }
}

// Values complete against their option. The '=' form keeps its prefix in each candidate, the
// interface list leaves out the down lab1, and a bare 'se' offers the two commands that start with
// it. No completion starts the platform or sends anything.
TEST(CommandTest, CompletionOfValuesSendsNothing) {
    FakePlatform fake;
    fake.interfaces.push_back({FakePlatform::Ethernet("lab0", 3, {198, 18, 0, 1})});
    NetworkInterface down = FakePlatform::Ethernet("lab1", 4, {198, 18, 1, 1});
    down.up = false;
    fake.interfaces.push_back({down});
    EXPECT_EQ(RunWith(fake, {"__complete", "search", "--format=j"}).out,
              "--format=json\n--format=jsonl\n");
    EXPECT_EQ(RunWith(fake, {"__complete", "search", "--interface", ""}).out, "lab0\n");
    EXPECT_EQ(RunWith(fake, {"__complete", "set", "--interface="}).out, "--interface=lab0\n");
    EXPECT_EQ(RunWith(fake, {"__complete", "se"}).out, "search\nset\n");
    EXPECT_TRUE(fake.sent.empty());
    EXPECT_EQ(fake.startups, 0);
}

// After a comma, only the last key is completed, and the earlier keys stay in each candidate. This
// holds with a separate value and with '--fields='.
TEST(CommandTest, CompletionOffersTheNextFieldAfterAComma) {
    FakePlatform fake;
    EXPECT_EQ(RunWith(fake, {"__complete", "search", "--fields", "mac,after_reboot_i"}).out,
              "mac,after_reboot_ip\nmac,after_reboot_ip_source\nmac,after_reboot_ip_source_code\n");
    EXPECT_EQ(RunWith(fake, {"__complete", "search", "--fields=mac,current_ip,current_"}).out,
              "--fields=mac,current_ip,current_mask\n--fields=mac,current_ip,current_gateway\n"
              "--fields=mac,current_ip,current_ip_source\n"
              "--fields=mac,current_ip,current_ip_source_code\n");
    // A key chosen already is not offered again.
    EXPECT_EQ(RunWith(fake, {"__complete", "search", "--fields", "mac,m"}).out, "mac,modes\n");
    EXPECT_EQ(RunWith(fake, {"__complete", "history", "--fields", "id,ti"}).out, "id,time\n");
    EXPECT_TRUE(fake.sent.empty());
}

// Undo and history --run are offered the journal's entry and run ids, newest first.
TEST(CommandTest, CompletionOffersJournalIdsToUndoAndRunIdsToHistory) {
    // The journal's default path follows XDG_STATE_HOME here. It points at an empty folder, so the
    // first request finds no journal and offers nothing.
    QTemporaryDir state;
    const QByteArray saved = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", state.path().toLocal8Bit());
    FakePlatform fake;
    EXPECT_EQ(RunWith(fake, {"__complete", "undo", ""}).out, "") << "no journal, nothing offered";
    {
        // The braces end the journal object's life before completion reads it. Four writes go in,
        // oldest first: aa11 as a set with no run id, two apply writes of run r1 and one of run
        // r2.
        journal::Journal journal(journal::Journal::DefaultPath());
        for (const auto& [id, run] :
             std::vector<std::pair<const char*, const char*>>{{"aa11aa11aa11aa11", ""},
                                                              {"bb22bb22bb22bb22", "r1"},
                                                              {"bb33bb33bb33bb33", "r1"},
                                                              {"cc44cc44cc44cc44", "r2"}}) {
            journal::WriteEntry w;
            w.id = id;
            w.runId = run;
            w.tool = "cli";
            w.command = *run ? "apply" : "set";
            journal.AppendWrite(w);
        }
    }
    // Entry ids come back newest first, and a prefix keeps only the ids that match. Run ids come
    // once each, newest first, and the write with an empty run id adds none.
    EXPECT_EQ(RunWith(fake, {"__complete", "undo", ""}).out,
              "cc44cc44cc44cc44\nbb33bb33bb33bb33\nbb22bb22bb22bb22\naa11aa11aa11aa11\n");
    EXPECT_EQ(RunWith(fake, {"__complete", "undo", "b"}).out,
              "bb33bb33bb33bb33\nbb22bb22bb22bb22\n");
    EXPECT_EQ(RunWith(fake, {"__complete", "undo", "--run", ""}).out, "r2\nr1\n");
    EXPECT_EQ(RunWith(fake, {"__complete", "history", "--run="}).out, "--run=r2\n--run=r1\n");
    qputenv("XDG_STATE_HOME", saved);
    EXPECT_TRUE(fake.sent.empty());
    EXPECT_EQ(fake.startups, 0);
}

// A search keeps the MAC addresses it found for completion, and completion offers them to set.
TEST(CommandTest, CompletionOffersTheMacAddressesOfTheLastSearch) {
    // The search runs with the cache in a fresh folder. Completion of set's MAC operand then
    // offers the found devices in colon form, whether the word is a prefix or, after '--ip x', an
    // empty operand.
    QTemporaryDir cache;
    const QByteArray saved = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", cache.path().toLocal8Bit());
    FakePlatform fake;
    fake.QueueDatagram(Founded(0x01, Old), 10);
    fake.QueueDatagram(Founded(0x02, Old), 20, {{198, 18, 0, 12}, 5002});
    EXPECT_EQ(RunWith(fake, {"search", "--format", "json"}).status, ExitSuccess);
    EXPECT_EQ(RunWith(fake, {"__complete", "set", "00:1A:2B:3C:4D:0"}).out,
              "00:1A:2B:3C:4D:01\n00:1A:2B:3C:4D:02\n");
    EXPECT_EQ(RunWith(fake, {"__complete", "set", "--ip", "x", ""}).out,
              "00:1A:2B:3C:4D:01\n00:1A:2B:3C:4D:02\n");
    // Unsets the variable when it was not set before, rather than leaving it set but empty.
    if (saved.isNull())
        qunsetenv("XDG_CACHE_HOME");
    else
        qputenv("XDG_CACHE_HOME", saved);
}

// Address modes: a switch the device has is set in the request and verified; one it lacks is
// refused and nothing is sent; address and mask stay as the device has them.
TEST(CommandTest, SetTurnsAnAddressModeSwitchOnlyWhereTheDeviceHasIt) {
    // Builds device 01's reply from the given capability bits and after-reboot flags. Address,
    // mask and gateway stay fixed, so a write can change only the flags.
    const auto device = [](std::uint8_t capabilities, std::uint8_t saved) {
        return testing::Founded()
            .Mac({0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x01})
            .Capabilities(capabilities)
            .SavedFlags(saved)
            .SavedIp("198.18.0.50")
            .SavedMask("255.255.255.0")
            .SavedGateway("198.18.0.1")
            .Datagram();
    };
    {
        FakePlatform fake;
        fake.QueueDatagram(device(capability::Dhcp, 0), 10);
        fake.QueueDatagram(device(capability::Dhcp, flag::Dhcp), 1010);
        const Outcome run = RunWith(fake, {"set", Mac, "--dhcp", "on"});
        EXPECT_EQ(run.status, ExitSuccess) << run.err;
        ASSERT_TRUE(AnyConfigSent(fake));
        // The device has DHCP and it is off, and the verify reply at 1010 shows it on. Each
        // configuration write must carry exactly flag::Dhcp in its saved-flags byte and keep the
        // saved address .50.
        for (const auto& sent : fake.sent)
            if (std::equal(ConfigHeader.begin(), ConfigHeader.end(), sent.bytes.begin())) {
                EXPECT_EQ(sent.bytes[field::SavedFlags], flag::Dhcp);
                EXPECT_EQ(FormatDottedQuad(sent.bytes.data() + field::SavedIp), "198.18.0.50");
            }
    }
    {
        // The device has only the DHCP capability, so turning autoip on is a usage error that
        // names the missing switch, and no write goes out.
        FakePlatform fake;
        fake.QueueDatagram(device(capability::Dhcp, 0), 10);
        const Outcome run = RunWith(fake, {"set", Mac, "--autoip", "on"});
        EXPECT_EQ(run.status, ExitUsage);
        EXPECT_NE(run.err.find("has no autoip switch"), std::string::npos) << run.err;
        EXPECT_FALSE(AnyConfigSent(fake));
    }
    // 'maybe' is not a switch value, and it fails with no reply queued at all.
    FakePlatform fake;
    EXPECT_EQ(RunWith(fake, {"set", Mac, "--dhcp", "maybe"}).status, ExitUsage);
}

// In a table of chosen fields, a device without switches shows "-" and one whose switches are
// all off an empty cell; JSON tells the two apart as null and "".
TEST(CommandTest, SearchShowsTheAddressModesNowAndAfterReboot) {
    // Device 01 has both switches, with DHCP on now and both on after reboot. Device 02 has only
    // IpGleaning with every flag off. Device 03 has no capabilities.
    FakePlatform fake;
    fake.QueueDatagram(testing::Founded()
                           .Mac({0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x01})
                           .Capabilities(capability::Dhcp | capability::AutoIp)
                           .CurrentFlags(flag::Dhcp)
                           .SavedFlags(flag::Dhcp | flag::AutoIp)
                           .Datagram(),
                       10);
    fake.QueueDatagram(testing::Founded()
                           .Mac({0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x02})
                           .Capabilities(capability::IpGleaning)
                           .Datagram(),
                       20, {{198, 18, 0, 12}, 5002});
    fake.QueueDatagram(testing::Founded().Mac({0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x03}).Datagram(), 30,
                       {{198, 18, 0, 13}, 5002});
    const Outcome table = RunWith(fake, {"search", "--fields", "mac,modes,next_modes"});
    EXPECT_EQ(table.status, ExitSuccess) << table.err;
    // 02's empty cells leave only its MAC on its line, with nothing after it. 03 shows '-' in both
    // columns.
    EXPECT_EQ(table.out,
              "MAC                MODES  NEXT MODES\n"
              "00-1A-2B-3C-4D-01  dhcp   dhcp,autoip\n"
              "00-1A-2B-3C-4D-02\n"
              "00-1A-2B-3C-4D-03  -      -\n");

    FakePlatform again;
    again.QueueDatagram(testing::Founded()
                            .Mac({0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x02})
                            .Capabilities(capability::IpGleaning)
                            .Datagram(),
                        10);
    again.QueueDatagram(testing::Founded().Mac({0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x03}).Datagram(), 20,
                        {{198, 18, 0, 13}, 5002});
    // JSON Lines with only modes: 02 gives an empty string and 03 gives null, in the order they
    // arrive. Each object carries the schema key first.
    const Outcome json = RunWith(again, {"search", "--format", "jsonl", "--fields", "modes"});
    EXPECT_EQ(json.out,
              "{\"schema\": \"kelvaro.device/1\", \"modes\": \"\"}\n"
              "{\"schema\": \"kelvaro.device/1\", \"modes\": null}\n");
    EXPECT_EQ(RunWith(again, {"__complete", "search", "--fields", "next_m"}).out, "next_modes\n");
}

// --mac keeps the devices named, in any form a MAC address is written; none of them is "nothing
// found".
TEST(CommandTest, SearchByMacListsOnlyTheDevicesNamed) {
    struct Case {
        std::vector<std::string> words;
        int status;
        std::string out;
    };
    // One colon-form MAC keeps one device. A lowercase dash form and a colon form together keep
    // two, listed 01 before 03 though 03 is named first. A MAC no device has lists nothing and
    // takes the nothing-found status.
    for (const Case& c :
         std::vector<Case>{{{"--mac", "00:1A:2B:3C:4D:02"}, ExitSuccess, "00-1A-2B-3C-4D-02\n"},
                           {{"--mac", "00-1a-2b-3c-4d-03", "--mac", "00:1A:2B:3C:4D:01"},
                            ExitSuccess,
                            "00-1A-2B-3C-4D-01\n00-1A-2B-3C-4D-03\n"},
                           {{"--mac", "00:1A:2B:3C:4D:09"}, ExitNothingFound, ""}}) {
        FakePlatform fake;
        // Devices 01, 02 and 03 are queued at 10, 20 and 30, from .11, .12 and .13.
        for (std::uint8_t last = 1; last <= 3; ++last)
            fake.QueueDatagram(
                testing::Founded().Mac({0x00, 0x1A, 0x2B, 0x3C, 0x4D, last}).Datagram(), 10 * last,
                {{198, 18, 0, static_cast<std::uint8_t>(10 + last)}, 5002});
        std::vector<std::string> words = {"search", "--fields", "mac", "--no-header"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        const Outcome run = RunWith(fake, words);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(run.out, c.out);
    }
}

// On a terminal a table, CSV and TSV keep their lines; only what the system or a device put
// into them is cleaned.
TEST(CommandTest, SearchOnATerminalKeepsItsLinesAndCleansTheirText) {
    // In every format the interface name shows as 'lab?[7m0', the header is kept, and lines end in
    // LF, or CRLF for CSV.
    for (const char* format : {"table", "csv", "tsv"}) {
        FakePlatform fake;
        fake.interfaces.push_back({FakePlatform::Ethernet("lab\x1b[7m0", 3, {198, 18, 0, 1})});
        fake.QueueDatagram(Founded(0x01, Old), 10, {{198, 18, 0, 11}, 5002}, 3);
        fake.QueueDatagram(Founded(0x02, Old), 20, {{198, 18, 0, 12}, 5002}, 3);
        const Outcome run =
            RunWith(fake, {"search", "--format", format, "--fields", "mac,interface"}, true);
        EXPECT_EQ(run.status, ExitSuccess) << run.err;
        const std::string end = std::string(format) == "csv" ? "\r\n" : "\n";
        std::string expected;
        if (std::string(format) == "table")
            expected =
                "MAC                INTERFACE\n00-1A-2B-3C-4D-01  lab?[7m0\n"
                "00-1A-2B-3C-4D-02  lab?[7m0\n";
        else {
            const char separator = std::string(format) == "csv" ? ',' : '\t';
            expected = std::string("mac") + separator + "interface" + end + "00-1A-2B-3C-4D-01" +
                       separator + "lab?[7m0" + end + "00-1A-2B-3C-4D-02" + separator + "lab?[7m0" +
                       end;
        }
        EXPECT_EQ(run.out, expected) << format;
    }
}

// The watch's first search fails as every command's search does, and the watch ends there.
TEST(CommandTest, WatchEndsWhenItsFirstSearchCannotRun) {
    // A port already in use ends watch at once, with the same message search gives and nothing on
    // stdout.
    FakePlatform busy;
    busy.bindFails = true;
    const Outcome taken = RunWith(busy, {"watch"});
    EXPECT_EQ(taken.status, ExitNetwork);
    EXPECT_EQ(taken.err.rfind("kelvaro-cli watch: UDP port 5002 is in use.", 0), 0u) << taken.err;
    EXPECT_TRUE(taken.out.empty());

    // With no route, stdout stays empty even for JSON Lines, and stderr says the request could not
    // be sent.
    FakePlatform unrouted;
    unrouted.routeFails = true;
    const Outcome unsent = RunWith(unrouted, {"watch", "--format", "jsonl"});
    EXPECT_EQ(unsent.status, ExitNetwork);
    EXPECT_NE(unsent.err.find("could not be sent through any interface; nothing was sent"),
              std::string::npos)
        << unsent.err;
    EXPECT_TRUE(unsent.out.empty());
}

// A person at the terminal sees the plan and is asked before several devices are written; a
// script (no terminal at stdin) and --yes are not asked.
TEST(CommandTest, ApplyOfSeveralDevicesAsksAPersonFirst) {
    QTemporaryDir folder;
    const std::string path = PlanFile(folder, "mac,ip,mask\n" + Mac +
                                                  ",198.18.0.60,255.255.255.0\n"
                                                  "00:1A:2B:3C:4D:02,198.18.0.61,255.255.255.0\n");
    // Runs apply on the plan with stdout, stderr and stdin all treated as terminals, where answer
    // is what the person types. Both devices report Old, so both rows would write. Returns the
    // status, the stderr text and whether a write went out.
    const auto run = [&](const std::string& answer, std::vector<std::string> extra) {
        FakePlatform fake;
        fake.QueueDatagram(Founded(0x01, Old), 10);
        fake.QueueDatagram(Founded(0x02, Old), 10, {{198, 18, 0, 12}, 5002});
        std::istringstream in(answer);
        std::ostringstream out, err;
        // errIsTerminal, in and inIsTerminal are set after construction. The prompt goes to err,
        // and the answer is read from in.
        Console console{out, err, false, true};
        console.errIsTerminal = true;
        console.in = &in;
        console.inIsTerminal = true;
        QStringList arguments{"kelvaro-cli", "apply", QString::fromStdString(path)};
        for (const std::string& word : extra) arguments << QString::fromStdString(word);
        const int status = RunCli(arguments, fake.platform, console);
        return std::tuple{status, err.str(), AnyConfigSent(fake)};
    };
    // Answering n puts the would_write rows and the question on stderr, ends with the usage
    // status, and sends no write.
    const auto [declined, asked, sentAfterNo] = run("n\n", {});
    EXPECT_EQ(declined, ExitUsage);
    EXPECT_NE(asked.find("would_write"), std::string::npos) << asked;
    EXPECT_NE(asked.find("Write 2 devices? [y/N] "), std::string::npos) << asked;
    EXPECT_NE(asked.find("not confirmed; nothing was sent"), std::string::npos) << asked;
    EXPECT_FALSE(sentAfterNo);
    // With --yes and empty input there is no question, and the writes are sent.
    const auto [yes, notAsked, sentWithYes] = run("", {"--yes"});
    EXPECT_EQ(notAsked.find("[y/N]"), std::string::npos) << notAsked;
    EXPECT_TRUE(sentWithYes);
}

// A plan piped in while a person is at the terminal: stdin holds the plan, so the question is
// asked on the terminal itself; with no terminal to ask at, only --yes writes it.
TEST(CommandTest, ApplyOfAPlanOnStdinAsksOnTheTerminal) {
    const std::string plan = "mac,ip,mask\n" + Mac +
                             ",198.18.0.60,255.255.255.0\n"
                             "00:1A:2B:3C:4D:02,198.18.0.61,255.255.255.0\n";
    struct Case {
        const char* name;
        std::optional<std::string> terminalAnswer;  // none: no terminal can be opened
        std::vector<std::string> extra;
        int status;
        bool sent;
        // Text that must appear somewhere in stderr. When it is empty, stderr is not checked.
        const char* said;
    };
    for (const Case& c :
         {Case{"declined", "n\n", {}, ExitUsage, false, "Write 2 devices? [y/N] "},
          Case{"accepted", "y\n", {}, ExitSuccess, true, "Write 2 devices? [y/N] "},
          Case{"no terminal",
               std::nullopt,
               {},
               ExitUsage,
               false,
               "no terminal to ask: --yes writes it; nothing was sent"},
          Case{"no terminal, --yes", std::nullopt, {"--yes"}, ExitSuccess, true, ""}}) {
        // Four replies are queued: both devices at their old addresses, then the planned .60 and
        // .61 with the values 1000 and 0, for the verify search.
        FakePlatform fake;
        fake.QueueDatagram(Founded(0x01, Old), 10);
        fake.QueueDatagram(Founded(0x02, Old), 10, {{198, 18, 0, 12}, 5002});
        fake.QueueDatagram(Founded(0x01, {198, 18, 0, 60}), 1000);
        fake.QueueDatagram(Founded(0x02, {198, 18, 0, 61}), 0, {{198, 18, 0, 12}, 5002});
        // The plan on stdin, through a pipe.
        int pipeEnds[2];
        // The whole plan is written and the write end is closed before the run. Reading stdin
        // therefore sees the plan and then end of file, and the short plan fits in the pipe with
        // no reader yet.
        ASSERT_EQ(::pipe(pipeEnds), 0);
        ASSERT_EQ(::write(pipeEnds[1], plan.data(), plan.size()),
                  static_cast<ssize_t>(plan.size()));
        ::close(pipeEnds[1]);
        // Descriptor 0 is swapped for the pipe's read end and the original is kept in a duplicate.
        // It is restored right after RunCli, so later tests read the real stdin.
        const int savedStdin = ::dup(STDIN_FILENO);
        ::dup2(pipeEnds[0], STDIN_FILENO);
        ::close(pipeEnds[0]);
        std::istringstream in;  // stdin as a stream: never read for the answer
        std::istringstream terminal(c.terminalAnswer.value_or(""));
        std::ostringstream out, err;
        Console console{out, err, false, true};
        console.errIsTerminal = true;
        console.in = &in;
        // The hook returns the answer stream, or nullptr to act as if no terminal can be opened.
        // console.in stays empty, so an answer can come only through this hook.
        console.terminal = [&]() -> std::istream* {
            return c.terminalAnswer ? &terminal : nullptr;
        };
        // '-' as the plan path makes apply read the plan from stdin.
        QStringList arguments{"kelvaro-cli", "apply", "-"};
        for (const std::string& word : c.extra) arguments << QString::fromStdString(word);
        const int status = RunCli(arguments, fake.platform, console);
        ::dup2(savedStdin, STDIN_FILENO);
        ::close(savedStdin);
        EXPECT_EQ(status, c.status) << c.name << ": " << err.str();
        EXPECT_EQ(AnyConfigSent(fake), c.sent) << c.name;
        if (*c.said != '\0') {
            EXPECT_NE(err.str().find(c.said), std::string::npos) << err.str();
        }
    }
}

// ---- assign -------------------------------------------------------------------------------

// Three devices answer in the order 0x03 (at .51), 0x01 (at .50), 0x02 (after reboot at .101, a
// pool address).
void QueueAssignDevices(FakePlatform& fake) {
    // Each device reports the same current and after-reboot address, a /24 mask and gateway .1.
    const auto at = [](std::uint8_t macLast, Ipv4Address address) {
        return testing::Founded()
            .Mac({0x00, 0x1A, 0x2B, 0x3C, 0x4D, macLast})
            .CurrentIp(FormatAddress(address))
            .SavedIp(FormatAddress(address))
            .SavedMask("255.255.255.0")
            .SavedGateway("198.18.0.1")
            .Datagram();
    };
    // Queue order sets arrival order: 03 first, then 01, then 02, each from its own source
    // address.
    fake.QueueDatagram(at(0x03, {198, 18, 0, 51}), 10, {{198, 18, 0, 13}, 5002});
    fake.QueueDatagram(at(0x01, Old), 10, {{198, 18, 0, 11}, 5002});
    fake.QueueDatagram(at(0x02, {198, 18, 0, 101}), 10, {{198, 18, 0, 12}, 5002});
}

struct AssignCase {
    const char* name;
    std::vector<std::string> words;  // after the pool and the mask
    int status;
    // The expected CSV plan, empty when none is printed.
    std::string out;
};

class AssignTest : public ::testing::TestWithParam<AssignCase> {};

// Every run is a dry run that prints CSV, so the output is an apply plan with colon-form MACs. No
// configuration write may go out, whatever the status.
TEST_P(AssignTest, HandsOutTheNextFreeAddressesAsAPlan) {
    FakePlatform fake;
    QueueAssignDevices(fake);
    std::vector<std::string> words = {"assign",    "--mask",   "255.255.255.0",
                                      "--dry-run", "--format", "csv"};
    words.insert(words.end(), GetParam().words.begin(), GetParam().words.end());
    const Outcome run = RunWith(fake, words);
    EXPECT_EQ(run.status, GetParam().status) << run.err;
    EXPECT_EQ(run.out, GetParam().out);
    for (const auto& sent : fake.sent)
        EXPECT_FALSE(std::equal(ConfigHeader.begin(), ConfigHeader.end(), sent.bytes.begin()));
}

INSTANTIATE_TEST_SUITE_P(
    Pools, AssignTest,
    ::testing::Values(
        // .101 is held by 0x02 after its reboot: nobody takes it, 0x02 included.
        AssignCase{"ByMac",
                   {"--pool", "198.18.0.100-198.18.0.110", "--all"},
                   ExitSuccess,
                   "mac,ip,mask,gateway\r\n00:1A:2B:3C:4D:01,198.18.0.100,255.255.255.0,\r\n"
                   "00:1A:2B:3C:4D:02,198.18.0.102,255.255.255.0,\r\n"
                   "00:1A:2B:3C:4D:03,198.18.0.103,255.255.255.0,\r\n"},
        AssignCase{"ByArrival",
                   {"--pool", "198.18.0.100-198.18.0.110", "--all", "--order", "arrival",
                    "--gateway", "198.18.0.1"},
                   ExitSuccess,
                   "mac,ip,mask,gateway\r\n00:1A:2B:3C:4D:03,198.18.0.100,255.255.255.0,"
                   "198.18.0.1\r\n00:1A:2B:3C:4D:01,198.18.0.102,255.255.255.0,198.18.0.1\r\n"
                   "00:1A:2B:3C:4D:02,198.18.0.103,255.255.255.0,198.18.0.1\r\n"},
        AssignCase{"NamedDevices",
                   {"--pool", "198.18.0.100-198.18.0.110", "--mac", "00:1A:2B:3C:4D:03"},
                   ExitSuccess,
                   "mac,ip,mask,gateway\r\n00:1A:2B:3C:4D:03,198.18.0.100,255.255.255.0,\r\n"},
        AssignCase{"FactoryAddress",
                   {"--pool", "198.18.0.100-198.18.0.110", "--only-default", "198.18.0.50"},
                   ExitSuccess,
                   "mac,ip,mask,gateway\r\n00:1A:2B:3C:4D:01,198.18.0.100,255.255.255.0,\r\n"},
        AssignCase{"NoDeviceAtTheFactoryAddress",
                   {"--pool", "198.18.0.100-198.18.0.110", "--only-default", "192.168.1.100"},
                   ExitNothingFound,
                   ""},
        // Two free addresses (.100, .102) for three devices.
        AssignCase{"TooSmall", {"--pool", "198.18.0.100-198.18.0.102", "--all"}, ExitUsage, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Pool .100 to .102 holds three addresses, and .101 is taken by 02, leaving two for three devices:
// one short. -y leaves out the confirmation, yet the shortage still refuses the whole assignment.
TEST(CommandTest, APoolTooSmallSaysHowManyAreShortAndSendsNothing) {
    FakePlatform fake;
    QueueAssignDevices(fake);
    const Outcome run = RunWith(fake, {"assign", "--pool", "198.18.0.100-198.18.0.102", "--mask",
                                       "255.255.255.0", "--all", "-y"});
    EXPECT_EQ(run.status, ExitUsage);
    EXPECT_EQ(run.err,
              "kelvaro-cli assign: pool 198.18.0.100-198.18.0.102 has 2 free addresses for 3 "
              "devices: 1 short; nothing was sent\n");
}

}  // namespace
}  // namespace kelvaro::cli
