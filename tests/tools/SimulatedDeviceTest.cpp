// The simulator's device logic without sockets: its options, its answers and its record.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>

#include "SimulatedDevice.h"

namespace kelvaro::devsim {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Bytes compared as hex text, so a failing expectation prints which bytes differ rather than a
// list of numbers.
std::string HexOf(const std::vector<std::uint8_t>& bytes) {
    return ToHex(bytes.data(), bytes.size());
}
std::string HexOf(const ConfigDatagram& bytes) { return ToHex(bytes.data(), bytes.size()); }

SimulatorOptions Parse(std::vector<std::string> arguments) {
    return ParseSimulatorArguments(arguments);
}

// Every named field and both forms of --raw (separate value and "=" form) land at their offsets in
// the 128-byte record; bytes no option names stay zero.
TEST(SimulatorOptions, BuildsTheRecordFromNamedFieldsAndRawBytes) {
    const SimulatorOptions options = Parse({"--mac",
                                            "00:1a:2B:3C:4D:5E",
                                            "--version",
                                            "3.7",
                                            "--capabilities",
                                            "0x3F",
                                            "--capabilities-ext",
                                            "1",
                                            "--saved-flags",
                                            "0x20",
                                            "--current-flags",
                                            "010",
                                            "--saved-ip",
                                            "198.18.0.50",
                                            "--saved-mask",
                                            "255.255.255.0",
                                            "--saved-gateway",
                                            "198.18.0.1",
                                            "--current-ip",
                                            "10.0.0.2",
                                            "--current-mask",
                                            "255.0.0.0",
                                            "--current-gateway",
                                            "10.0.0.1",
                                            "--saved-source",
                                            "0x25",
                                            "--current-source",
                                            "0x10",
                                            "--raw",
                                            "80=DEADBEEF",
                                            "--raw=126=0102"});
    // 256 hex digits for the 128-byte record; each byte is two digits, so `put` writes at twice
    // the offset, e.g. offset 24 starts at digit 48.
    std::string expected(256, '0');
    auto put = [&](std::size_t offset, const std::string& hex) {
        expected.replace(offset * 2, hex.size(), hex);
    };
    // Bytes 24 and 25 are firmware 3.7, 26 to 31 the MAC address (its mixed case read alike), then
    // capabilities 0x3F, capabilities-ext 1 and saved flags 0x20.
    put(24, "0307001a2b3c4d5e3f0120");
    put(36, "c6120032ffffff00c6120001");  // saved ip, mask, gateway
    put(64, "25100a");                    // sources; "010" is decimal ten
    put(68, "0a000002ff0000000a000001");
    // Raw bytes are given in upper case but compared in lower case, as ToHex writes them.
    put(80, "deadbeef");
    put(126, "0102");
    EXPECT_EQ(HexOf(options.record), expected);
}

// The file's lines take effect where --config stands: its version 1.2 overrides the 9.9 before it,
// while --delay-ms after it still applies. The file also shows a comment line, blanks around "="
// and a bare switch name.
TEST(SimulatorOptions, ReadsAConfigFileInPlaceOfItsOption) {
    // mkstemp needs a writable template ending in six X's and replaces them in place; only the
    // name is kept, and the file is written again through ofstream.
    char path[] = "/tmp/devsim-configXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    std::ofstream(path) << "# a device\nmac=00:00:00:00:00:0A\n  version = 1.2\nanswer-twice\n";
    const SimulatorOptions options =
        Parse({"--version", "9.9", "--config", path, "--delay-ms", "5"});
    // The file can go as soon as Parse returns, since every option has been read by then.
    std::remove(path);
    EXPECT_EQ(options.record[field::MacAddress + 5], 0x0A);
    EXPECT_EQ(options.record[field::FirmwareMajor], 1);
    EXPECT_EQ(options.record[field::FirmwareMinor], 2);
    EXPECT_TRUE(options.answerTwice);
    EXPECT_EQ(options.delayMs, 5);
}

// A temporary file with `text`, removed when the test ends.
class TextFile {
public:
    // mkstemp fills the X's of path_ in place, so Path() names the file that was made; the
    // descriptor is closed and the text written by name.
    explicit TextFile(const std::string& text) {
        const int fd = mkstemp(path_);
        if (fd >= 0) close(fd);
        std::ofstream(path_) << text;
    }
    ~TextFile() { std::remove(path_); }
    std::string Path() const { return path_; }

private:
    // Room for the 24-character template and its terminating zero.
    char path_[32] = "/tmp/devsim-configXXXXXX";
};

// Options come from the command line and from the files it names, never from a file that a
// file names: one level, so that no file can loop or hide where an option came from.
TEST(SimulatorOptions, RefusesAConfigFileThatNamesAnother) {
    // `outer` names `inner` with a "--config=" line and `loop` with a bare "config=" key; both are
    // refused whatever they name.
    const TextFile inner("delay-ms=7\n");
    const TextFile outer("version=2.1\n--config=" + inner.Path() + "\n");
    const TextFile loop("config=/dev/null\n");
    for (const TextFile* file : {&outer, &loop}) {
        try {
            Parse({"--config", file->Path()});
            ADD_FAILURE() << "accepted " << file->Path();
        } catch (const UsageError& error) {
            EXPECT_THAT(error.what(), HasSubstr("--config: '" + file->Path() + "' names another"));
        }
    }
}

// Files and command line apply in order, the later winning: the command line's delay 9 overrides
// the first file's 7, and the second file's version 2.1 overrides the command line's 4.4. A file's
// MAC address may use hyphens.
TEST(SimulatorOptions, ReadsSeveralConfigFilesWhereTheyStand) {
    const TextFile first("delay-ms=7\nmac = 00-00-00-00-00-0B\n");
    const TextFile second("version=2.1\ncurrent-flags=3\n");
    const SimulatorOptions options = Parse({"--config", first.Path(), "--delay-ms", "9",
                                            "--version", "4.4", "--config", second.Path()});
    EXPECT_EQ(options.record[field::MacAddress + 5], 0x0B);
    EXPECT_EQ(options.record[field::FirmwareMajor], 2);
    EXPECT_EQ(options.record[field::CurrentFlags], 3);
    EXPECT_EQ(options.delayMs, 9);
}

// A file's line is refused as the same option on the command line would be.
TEST(SimulatorOptions, RefusesAConfigFileLineInTheCommandLineWords) {
    // Each file line in key=value form fails with the same complaint that "--key" on the command
    // line would give.
    const std::pair<const char*, const char*> cases[] = {
        {"capabilities\n", "--capabilities: needs a value"},
        {"answer-twice=2\n", "--answer-twice: takes no value"},
        {"frobnicate=1\n", "unknown option --frobnicate"},
        {"mac=00:1A\n", "--mac: '00:1A' is not a MAC address"},
    };
    for (const auto& [text, complaint] : cases) {
        const TextFile file(text);
        try {
            Parse({"--config", file.Path()});
            ADD_FAILURE() << "accepted " << text;
        } catch (const UsageError& error) {
            EXPECT_THAT(error.what(), HasSubstr(complaint)) << text;
        }
    }
}

// The parser lays out the help from the option table: every option with its value's name and
// what it does, and nothing written out by hand beside it.
TEST(SimulatorOptions, HelpListsEachOptionWithItsDescription) {
    const std::string help = UsageText();
    EXPECT_THAT(help, HasSubstr("--mac <XX:XX:XX:XX:XX:XX>"));
    EXPECT_THAT(help, HasSubstr("--answer-after <MS>"));
    EXPECT_THAT(help, HasSubstr("--stop-after <MS>"));
    EXPECT_THAT(help, HasSubstr("--config <FILE>"));
    EXPECT_THAT(help, HasSubstr("Send two identical Founded replies"));
    EXPECT_THAT(help, HasSubstr("SIGUSR1"));
    // The help comes from the simulator's own option table, so the parser's built-in --help-all
    // must not appear in it.
    EXPECT_EQ(help.find("--help-all"), std::string::npos) << "the parser's own options stay out";
}

TEST(SimulatorOptions, TakesEitherMacSeparatorAndLaterOptionsWin) {
    const SimulatorOptions hyphens = Parse({"--mac", "00-1a-2B-3C-4D-5E"});
    EXPECT_EQ(HexOf(std::vector<std::uint8_t>(hyphens.record.begin() + field::MacAddress,
                                              hyphens.record.begin() + field::MacAddress + 6)),
              "001a2b3c4d5e");
    const SimulatorOptions later = Parse({"--mac=00:00:00:00:00:01", "--delay-ms", "5", "--mac",
                                          "00:00:00:00:00:02", "--delay-ms=7"});
    EXPECT_EQ(later.record[field::MacAddress + 5], 2);
    EXPECT_EQ(later.delayMs, 7);
    // With no options the MAC address begins with 0x02.
    EXPECT_EQ(Parse({}).record[field::MacAddress], 0x02) << "the default MAC address";
}

TEST(SimulatorOptions, TakesSwitchesBareOrAsOneAndTheHelpSwitch) {
    // A switch also takes "=1" or "=true", and --help is one more switch that parsing sets rather
    // than acts on.
    const SimulatorOptions options = Parse({"--answer-twice=1", "--text-silent=true", "--help"});
    EXPECT_TRUE(options.answerTwice);
    EXPECT_TRUE(options.textSilent);
    EXPECT_TRUE(options.help);
    // help is set only when asked for.
    EXPECT_FALSE(Parse({"--answer-twice"}).help);
}

// A command line the parser must refuse, and a piece of the complaint it must give.
struct BadArguments {
    std::vector<std::string> arguments;
    const char* complaint;
};

class SimulatorOptionsRefuse : public ::testing::TestWithParam<BadArguments> {};

// FAIL returns from the test at once when Parse accepts; a refusal must carry the complaint.
TEST_P(SimulatorOptionsRefuse, Refuses) {
    try {
        Parse(GetParam().arguments);
        FAIL() << "accepted";
    } catch (const UsageError& error) {
        EXPECT_THAT(error.what(), HasSubstr(GetParam().complaint));
    }
}

// Notes on the cases: MAC separators may not be mixed; a --raw write must start at 26 or later and
// end by byte 127; --stop-after must be later than --answer-after, so 500 and 500 are refused, and
// 0 is refused even alone; --crowd counts members (more than 65536 refused), needs --crowd-first
// to go with it, and --crowd-first needs --crowd; --text-from-other-first needs --alt-ip; a switch
// given "=0" still takes no value.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimulatorOptionsRefuse,
    ::testing::Values(BadArguments{{"--mac", "00:1A:2B:3C:4D"}, "MAC"},
                      BadArguments{{"--mac", "00:1A:2B:3C:4D:GG"}, "not a MAC address"},
                      BadArguments{{"--mac", "00:1A-2B:3C:4D:5E"},
                                   "--mac: '00:1A-2B:3C:4D:5E' is not a MAC address like "
                                   "00:1A:2B:3C:4D:5E"},
                      BadArguments{{"--mac", "00:1A:2B:3C:4D:5G"},
                                   "--mac: '00:1A:2B:3C:4D:5G' is not a MAC address like "
                                   "00:1A:2B:3C:4D:5E"},
                      BadArguments{{"--mac=00-1A-2B-3C-4D-5"}, "not a MAC address"},
                      BadArguments{{"--version", "3"}, "MAJOR.MINOR"},
                      BadArguments{{"--version", "256.0"}, "larger than 255"},
                      BadArguments{{"--capabilities"}, "needs a value"},
                      BadArguments{{"--saved-ip", "198.18.0"}, "dotted-quad"},
                      BadArguments{{"--current-gateway", "198.18.0.256"}, "dotted-quad"},
                      BadArguments{{"--alt-ip", "198.18..1"}, "dotted-quad"},
                      BadArguments{{"--mac"}, "--mac: needs a value"},
                      BadArguments{{"--version", "3.7", "--", "--mac"}, "unexpected argument"},
                      BadArguments{{"--raw", "20=00"}, "26..127"},
                      BadArguments{{"--raw", "127=0000"}, "26..127"},
                      BadArguments{{"--raw", "80=ABC"}, "odd number"},
                      BadArguments{{"--reply-size", "65508"}, "larger than"},
                      BadArguments{{"--text-from-other-first"}, "--alt-ip"},
                      BadArguments{{"--answer-twice=2"}, "takes no value"},
                      BadArguments{{"--frobnicate"}, "unknown option --frobnicate"},
                      BadArguments{{"--frobnicate=3"}, "unknown option --frobnicate"},
                      BadArguments{{"-x"}, "unknown option -x"},
                      BadArguments{{"--delay-ms", "5", "--capabilities"},
                                   "--capabilities: needs a value"},
                      BadArguments{{"--answer-after", "soon"}, "not a number"},
                      BadArguments{{"--stop-after", "86400001"}, "larger than"},
                      BadArguments{{"--answer-after", "500", "--stop-after", "500"},
                                   "--stop-after 500 must be later than --answer-after 500"},
                      BadArguments{{"--stop-after", "0"}, "must be later"},
                      BadArguments{{"stray"}, "unexpected argument"},
                      BadArguments{{"--config", "/nonexistent/devsim.conf"}, "cannot read"},
                      BadArguments{{"--junk", "-1"}, "not a number"},
                      BadArguments{{"--crowd", "0", "--crowd-first", "198.18.8.1"}, "one member"},
                      BadArguments{{"--crowd", "65537"}, "larger than"},
                      BadArguments{{"--crowd", "3"}, "--crowd-first"},
                      BadArguments{{"--crowd-first", "198.18.8.1"}, "needs --crowd"},
                      BadArguments{{"--ignore-first-writes", "one"}, "not a number"},
                      BadArguments{{"--ignore-writes-while-protected=0"}, "takes no value"}));

ConfigDatagram ConfigRequestFor(const SimulatedDevice& device) {
    ConfigDatagram request = MakeConfigRequest(device.FoundedReply());
    request[field::SavedFlags] = 0x27;
    const std::uint8_t addresses[12] = {198, 18, 9, 9, 255, 255, 0, 0, 198, 18, 9, 1};
    std::copy(std::begin(addresses), std::end(addresses), request.begin() + field::SavedIp);
    return request;
}

TEST(SimulatedDevice, AnswersASearchWithItsFoundedReply) {
    const SimulatedDevice device(Parse({"--mac", "00:1A:2B:3C:4D:5E", "--version", "3.7"}));
    const auto answers = device.AnswersToSearch();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(IsFoundedReply(answers[0].data(), answers[0].size()));
    // The caption is the hyphenated MAC address and the version with each number right-aligned in
    // two places.
    EXPECT_EQ(FormatDeviceCaption(device.FoundedReply()), "00-1A-2B-3C-4D-5E     v 3. 7");
    EXPECT_TRUE(IsSearchRequest(SearchRequest.data(), SearchRequest.size()));
    // A search request is recognised at its full length only; 25 bytes of it are not one, nor is
    // the Config header.
    EXPECT_FALSE(IsSearchRequest(SearchRequest.data(), 25));
    EXPECT_FALSE(IsSearchRequest(ConfigHeader.data(), ConfigHeader.size()));
}

TEST(SimulatedDevice, MisbehavesAsAsked) {
    const SimulatedDevice plain(Parse({}));
    const ConfigDatagram founded = plain.FoundedReply();
    const std::vector<std::uint8_t> reply(founded.begin(), founded.end());

    // --answer-twice sends the same reply twice.
    const auto twice = SimulatedDevice(Parse({"--answer-twice"})).AnswersToSearch();
    EXPECT_THAT(twice, ElementsAre(reply, reply));

    // --reply-size cuts the reply to its first 30 bytes.
    const auto cut = SimulatedDevice(Parse({"--reply-size", "30"})).AnswersToSearch();
    EXPECT_THAT(cut, ElementsAre(std::vector<std::uint8_t>(reply.begin(), reply.begin() + 30)));

    // A size past the reply's 128 bytes pads it with the letter pattern: 131 bytes add "ABC",
    // 414243 in hex.
    const auto padded = SimulatedDevice(Parse({"--reply-size", "131"})).AnswersToSearch();
    ASSERT_EQ(padded.size(), 1u);
    EXPECT_EQ(HexOf(padded[0]), HexOf(reply) + "414243");

    // --malformed sends a datagram that is no reply before the real one; --malformed-only sends
    // just that datagram.
    const auto malformed = SimulatedDevice(Parse({"--malformed"})).AnswersToSearch();
    ASSERT_EQ(malformed.size(), 2u);
    EXPECT_FALSE(IsFoundedReply(malformed[0].data(), malformed[0].size()));
    EXPECT_EQ(malformed[1], reply);

    const auto only = SimulatedDevice(Parse({"--malformed-only"})).AnswersToSearch();
    ASSERT_EQ(only.size(), 1u);
    EXPECT_FALSE(IsFoundedReply(only[0].data(), only[0].size()));
}

TEST(SimulatedDevice, SendsJunkAroundItsReplyAndRepliesWithoutHeader) {
    const ConfigDatagram founded = SimulatedDevice(Parse({})).FoundedReply();
    const std::vector<std::uint8_t> reply(founded.begin(), founded.end());

    // Five junk datagrams around one reply: two before it, so the reply is at index 2, and three
    // after.
    const auto flood = SimulatedDevice(Parse({"--junk", "5"})).AnswersToSearch();
    ASSERT_EQ(flood.size(), 6u);
    EXPECT_EQ(flood[2], reply);
    std::set<std::vector<std::uint8_t>> junk;
    for (std::size_t i : {0, 1, 3, 4, 5}) {
        EXPECT_EQ(flood[i].size(), DatagramSize) << i;
        EXPECT_FALSE(IsFoundedReply(flood[i].data(), flood[i].size())) << i;
        EXPECT_NE(flood[i][0], 'D') << i;  // not even the header's first letter
        junk.insert(flood[i]);
    }
    // The set holds each distinct junk datagram once, so five entries prove all five differ.
    EXPECT_EQ(junk.size(), 5u) << "no two junk datagrams alike";

    // Without the header the datagram is no reply at whatever length; the rest stays the reply.
    for (const char* size : {"10", "24", "128", "200"}) {
        const auto answers =
            SimulatedDevice(Parse({"--headerless", "--reply-size", size})).AnswersToSearch();
        ASSERT_EQ(answers.size(), 1u) << size;
        const auto& datagram = answers[0];
        EXPECT_EQ(datagram.size(), std::stoul(size));
        EXPECT_FALSE(IsFoundedReply(datagram.data(), datagram.size())) << size;
        EXPECT_EQ(
            HexOf(std::vector<std::uint8_t>(
                datagram.begin(), datagram.begin() + std::min<std::size_t>(datagram.size(), 24))),
            HexOf(VisiblePattern(std::min<std::size_t>(datagram.size(), 24))));
        if (datagram.size() >= 128) {
            EXPECT_TRUE(std::equal(reply.begin() + 24, reply.end(), datagram.begin() + 24));
        }
    }
}

// Members count up from the given MAC address in its last two bytes: FE, FF, then 4E-00, where the
// count carries into the fifth byte. Firmware stays at the default 0.0.
TEST(SimulatedDevice, CrowdMembersCountUpInTheLastTwoMacBytes) {
    const SimulatedCrowd crowd(
        Parse({"--mac", "00:1A:2B:3C:4D:FE", "--crowd", "3", "--crowd-first", "198.18.8.1"}));
    ASSERT_EQ(crowd.Size(), 3u);
    EXPECT_EQ(FormatDeviceCaption(crowd.Member(0).FoundedReply()), "00-1A-2B-3C-4D-FE     v 0. 0");
    EXPECT_EQ(FormatDeviceCaption(crowd.Member(1).FoundedReply()), "00-1A-2B-3C-4D-FF     v 0. 0");
    EXPECT_EQ(FormatDeviceCaption(crowd.Member(2).FoundedReply()), "00-1A-2B-3C-4E-00     v 0. 0");
    const ConfigDatagram first = crowd.Member(0).FoundedReply();
    ConfigDatagram third = crowd.Member(2).FoundedReply();
    // With member 0's MAC copied into member 2's reply the two become equal, so members differ in
    // nothing else.
    std::copy_n(first.begin() + field::MacAddress, 6, third.begin() + field::MacAddress);
    EXPECT_EQ(HexOf(third), HexOf(first)) << "members differ in their MAC address only";
    EXPECT_EQ(SimulatedCrowd(Parse({})).Size(), 1u) << "without --crowd, the one device";
}

using enum WriteOutcome;

// Member 0 answers as asked (here with junk around its reply), then every other member once.
TEST(SimulatedDevice, CrowdAnswersWithMemberZerosAnswersThenOneReplyAMember) {
    // Member 0's two junk datagrams fall one before and one after its reply; members 1 and 2 then
    // send one reply each, the last being member 2's.
    const SimulatedCrowd crowd(Parse({"--mac", "00:1A:2B:3C:4D:00", "--junk", "2", "--crowd", "3",
                                      "--crowd-first", "198.18.8.1"}));
    const auto answers = crowd.AnswersToSearch();
    std::vector<std::size_t> senders;
    std::vector<bool> replies;
    for (const auto& [member, bytes] : answers) {
        senders.push_back(member);
        replies.push_back(IsFoundedReply(bytes.data(), bytes.size()));
    }
    EXPECT_THAT(senders, ElementsAre(0, 0, 0, 1, 2));
    EXPECT_THAT(replies, ElementsAre(false, true, false, true, true));
    const ConfigDatagram second = crowd.Member(2).FoundedReply();
    EXPECT_EQ(HexOf(answers.back().second), HexOf(second));
}

// Config requests sent to members of a crowd of four (each request names the member whose MAC
// address it carries; 4 is a MAC address just past the crowd): what each request did, which
// members hold the written values, and which hold them in use after a reboot.
struct CrowdWriteCase {
    // The case's name, used for the test's name.
    const char* name;
    std::vector<std::string> arguments;
    // Member indices in send order; an index of 4 or more builds its request from a device outside
    // the crowd.
    std::vector<std::size_t> sentTo;
    // What ReceiveConfigRequest returned for each request.
    std::vector<WriteOutcome> outcomes;
    std::vector<bool> written;  // per member
};

class SimulatedCrowdWrites : public ::testing::TestWithParam<CrowdWriteCase> {};

TEST_P(SimulatedCrowdWrites, EachMemberTakesTheRequestsForItsOwnMac) {
    std::vector<std::string> arguments = {
        "--mac",        "00:1A:2B:3C:4D:FE", "--saved-ip", "198.18.8.200",  "--current-ip",
        "198.18.8.200", "--crowd",           "4",          "--crowd-first", "198.18.8.1"};
    arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    SimulatedCrowd crowd(Parse(arguments));
    // The same options without a crowd: SimulatedDevice(beyond, member) builds requests for
    // indices past the crowd, and its record gives the saved flags an unwritten member keeps.
    const SimulatorOptions beyond = [&] {
        SimulatorOptions options = Parse(arguments);
        options.crowd = 0;
        return options;
    }();
    std::vector<WriteOutcome> outcomes;
    for (std::size_t member : GetParam().sentTo) {
        const ConfigDatagram request = ConfigRequestFor(
            member < crowd.Size() ? crowd.Member(member) : SimulatedDevice(beyond, member));
        // 99 is no member: a request that no member takes must leave it unchanged, and any other
        // outcome must set it to the member named.
        std::size_t taker = 99;
        outcomes.push_back(crowd.ReceiveConfigRequest(request.data(), request.size(), &taker));
        if (outcomes.back() != NotForThisDevice) {
            EXPECT_EQ(taker, member);
        } else {
            EXPECT_EQ(taker, 99u) << "no member named";
        }
    }
    EXPECT_EQ(outcomes, GetParam().outcomes);

    // What a search hears and what each member holds after a reboot.
    std::vector<std::string> heard, saved, inUse;
    // Heard before the reboot: each Founded reply already carries the written saved address. The
    // crowd answers in member order here, so `heard` lines up with `written`.
    for (const auto& [member, bytes] : crowd.AnswersToSearch())
        heard.push_back(FormatDottedQuad(bytes.data() + field::SavedIp));
    crowd.Reboot();
    for (std::size_t member = 0; member < crowd.Size(); ++member) {
        saved.push_back(FormatDottedQuad(crowd.Member(member).Record().data() + field::SavedIp));
        inUse.push_back(FormatDottedQuad(crowd.Member(member).Record().data() + field::CurrentIp));
    }
    std::vector<std::string> expected;
    for (bool written : GetParam().written)
        expected.push_back(written ? "198.18.9.9" : "198.18.8.200");
    EXPECT_EQ(heard, expected);
    EXPECT_EQ(saved, expected);
    EXPECT_EQ(inUse, expected);
    // Written members hold the request's saved flags 0x27; the others keep the flags they started
    // with.
    for (std::size_t member = 0; member < crowd.Size(); ++member)
        EXPECT_EQ(crowd.Member(member).Record()[field::SavedFlags],
                  GetParam().written[member] ? 0x27 : beyond.record[field::SavedFlags])
            << member;
}

// Out-of-order requests each reach their own member; member 2 tests the carry; with
// --ignore-first-writes 1 each member ignores its own first request, so member 2, sent one, stays
// unwritten while members 1 and 3 take their second; with saved flags 0x20 and protection
// honoured, every write is ignored.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimulatedCrowdWrites,
    ::testing::Values(
        CrowdWriteCase{"EveryMemberTakesItsOwn",
                       {},
                       {2, 0, 3, 1},
                       {Taken, Taken, Taken, Taken},
                       {true, true, true, true}},
        // Member 2's MAC address ends 4E-00: the count carries into the fifth byte.
        CrowdWriteCase{
            "OneMemberAcrossTheByteCarry", {}, {2}, {Taken}, {false, false, true, false}},
        CrowdWriteCase{"AMacPastTheCrowdIsNoMembers",
                       {},
                       {4, 1},
                       {NotForThisDevice, Taken},
                       {false, true, false, false}},
        CrowdWriteCase{"EachMemberCountsItsOwnIgnoredWrites",
                       {"--ignore-first-writes", "1"},
                       {1, 1, 2, 3, 3},
                       {IgnoredAttempt, Taken, IgnoredAttempt, IgnoredAttempt, Taken},
                       {false, true, false, true}},
        CrowdWriteCase{"ProtectedMembersThatHonourItIgnoreEveryWrite",
                       {"--saved-flags", "0x20", "--ignore-writes-while-protected"},
                       {0, 3},
                       {IgnoredWhileProtected, IgnoredWhileProtected},
                       {false, false, false, false}}),
    [](const auto& info) { return std::string(info.param.name); });

// A run of Config requests against one device: what it does with each, and whether it ends
// up with the written values.
struct WriteCase {
    const char* name;
    std::vector<std::string> arguments;
    // Each flag picks whether a request carries the device's own MAC address or another's.
    std::vector<bool> forThisDevice;  // each request carries its MAC address, or another's
    std::vector<WriteOutcome> outcomes;
    bool written;
};

class SimulatedDeviceWrites : public ::testing::TestWithParam<WriteCase> {};

TEST_P(SimulatedDeviceWrites, TakesOrIgnoresAsTold) {
    std::vector<std::string> arguments = {"--mac", "00:1A:2B:3C:4D:5E"};
    arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    SimulatedDevice device(Parse(arguments));
    const ConfigDatagram before = device.Record();
    const ConfigDatagram request = ConfigRequestFor(device);
    // Flipping the lowest bit of the last MAC byte makes a request for another device.
    ConfigDatagram forAnother = request;
    forAnother[field::MacAddress + 5] ^= 1;

    std::vector<WriteOutcome> outcomes;
    for (bool mine : GetParam().forThisDevice) {
        const ConfigDatagram& sent = mine ? request : forAnother;
        outcomes.push_back(device.ReceiveConfigRequest(sent.data(), sent.size()));
    }
    EXPECT_EQ(outcomes, GetParam().outcomes);
    EXPECT_EQ(FormatDottedQuad(device.Record().data() + field::SavedIp),
              GetParam().written ? "198.18.9.9" : FormatDottedQuad(before.data() + field::SavedIp));
}

// 0x20 in the saved flags puts protection in force; 0xDF sets every other bit, so a device
// honouring protection still takes the write. Requests for another device do not count towards
// --ignore-first-writes: with 2, the fifth request is the third of this device's and is taken.
// With protection in force, ignored writes are not counted as attempts, so even the second is
// ignored.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimulatedDeviceWrites,
    ::testing::Values(
        WriteCase{"Plain", {}, {true, true}, {Taken, Taken}, true},
        WriteCase{"ProtectedDeviceThatHonoursItIgnoresEveryWrite",
                  {"--saved-flags", "0x20", "--ignore-writes-while-protected"},
                  {true, true, true},
                  {IgnoredWhileProtected, IgnoredWhileProtected, IgnoredWhileProtected},
                  false},
        WriteCase{
            "ProtectionNotHonouredByDefault", {"--saved-flags", "0x20"}, {true}, {Taken}, true},
        WriteCase{"HonouredProtectionNotInForce",
                  {"--saved-flags", "0xDF", "--ignore-writes-while-protected"},
                  {true},
                  {Taken},
                  true},
        WriteCase{"SecondAttemptTakes",
                  {"--ignore-first-writes", "1"},
                  {true, true, true},
                  {IgnoredAttempt, Taken, Taken},
                  true},
        WriteCase{
            "OnlyAttemptIgnored", {"--ignore-first-writes", "1"}, {true}, {IgnoredAttempt}, false},
        WriteCase{"AnotherDevicesRequestIsNoAttempt",
                  {"--ignore-first-writes", "2"},
                  {false, true, false, true, true},
                  {NotForThisDevice, IgnoredAttempt, NotForThisDevice, IgnoredAttempt, Taken},
                  true},
        WriteCase{"ProtectionIgnoresBeforeAttemptsAreCounted",
                  {"--saved-flags", "0x20", "--ignore-writes-while-protected",
                   "--ignore-first-writes", "1"},
                  {true, true},
                  {IgnoredWhileProtected, IgnoredWhileProtected},
                  false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SimulatedDevice, TakesOnlyWholeConfigRequestsForItsMac) {
    SimulatedDevice device(Parse({"--mac", "00:1A:2B:3C:4D:5E", "--saved-flags", "0x20"}));
    const ConfigDatagram untouched = device.Record();
    ConfigDatagram request = ConfigRequestFor(device);

    // Refused: one byte short of a whole request, another device's MAC, byte 25 altered, and a
    // search request. None of them changes the record.
    EXPECT_FALSE(device.TakeConfigRequest(request.data(), 127));
    ConfigDatagram otherMac = request;
    otherMac[field::MacAddress + 5] ^= 1;
    EXPECT_FALSE(device.TakeConfigRequest(otherMac.data(), otherMac.size()));
    ConfigDatagram badGuard = request;
    badGuard[25] ^= 1;
    EXPECT_FALSE(device.TakeConfigRequest(badGuard.data(), badGuard.size()));
    EXPECT_FALSE(device.TakeConfigRequest(SearchRequest.data(), SearchRequest.size()));
    EXPECT_EQ(HexOf(device.Record()), HexOf(untouched));

    // Only the after-reboot fields are taken; the rest of the request is not the device's.
    request[field::CurrentIp] = 1;
    request[field::Capabilities] = 0xFF;
    ASSERT_TRUE(device.TakeConfigRequest(request.data(), request.size()));
    ConfigDatagram expected = untouched;
    std::copy(request.begin() + field::SavedFlags, request.begin() + field::SavedFlags + 1,
              expected.begin() + field::SavedFlags);
    std::copy(request.begin() + field::SavedIp, request.begin() + field::SavedIp + 12,
              expected.begin() + field::SavedIp);
    EXPECT_EQ(HexOf(device.Record()), HexOf(expected));
}

// Taking the request writes only the saved values; Reboot then copies them into the current
// fields, including the saved source into the current source.
TEST(SimulatedDevice, RebootMakesTheAfterRebootValuesCurrent) {
    SimulatedDevice device(Parse({"--current-flags", "0xF8", "--saved-source", "0x25",
                                  "--current-source", "0x10", "--current-ip", "10.1.1.1"}));
    const ConfigDatagram request = ConfigRequestFor(device);
    ASSERT_TRUE(device.TakeConfigRequest(request.data(), request.size()));
    device.Reboot();
    const ConfigDatagram& record = device.Record();
    EXPECT_EQ(FormatDottedQuad(record.data() + field::CurrentIp), "198.18.9.9");
    EXPECT_EQ(FormatDottedQuad(record.data() + field::CurrentMask), "255.255.0.0");
    EXPECT_EQ(FormatDottedQuad(record.data() + field::CurrentGateway), "198.18.9.1");
    EXPECT_EQ(record[field::CurrentFlags], 0xFF);  // 0x27's bits 0-2 over 0xF8's bits 3-7
    EXPECT_EQ(record[field::CurrentIpSource], 0x25);
    EXPECT_EQ(record[field::SavedFlags], 0x27);
}

struct TextCase {
    const char* name;
    std::vector<std::string> arguments;
    // No value means the device must send no reply at all; an empty string means a reply of zero
    // bytes.
    std::optional<std::string> replyHex;
};

class SimulatedDeviceText : public ::testing::TestWithParam<TextCase> {};

TEST_P(SimulatedDeviceText, AnswersTextDatagrams) {
    const SimulatedDevice device(Parse(GetParam().arguments));
    // The zero byte inside shows the echo is not cut at a NUL.
    const std::vector<std::uint8_t> text = {'h', 'i', 0, '!'};
    const auto reply = device.TextReply(text.data(), text.size());
    ASSERT_EQ(reply.has_value(), GetParam().replyHex.has_value());
    if (reply) {
        EXPECT_EQ(HexOf(*reply), *GetParam().replyHex);
    }
}

// Echo returns the bytes as sent; a fixed reply may hold 00 and FF; an empty --text-reply sends an
// empty datagram, unlike --text-silent, which sends nothing; --text-reply-size 28 sends the letter
// pattern, A to Z then AB.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimulatedDeviceText,
    ::testing::Values(TextCase{"Echo", {}, "68690021"},
                      TextCase{"FixedWithZero", {"--text-reply", "4F4B00FF"}, "4f4b00ff"},
                      TextCase{"Empty", {"--text-reply", ""}, ""},
                      TextCase{"Sized",
                               {"--text-reply-size", "28"},
                               "4142434445464748494a4b4c4d4e4f505152535455565758595a4142"},
                      TextCase{"Silent", {"--text-silent"}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// When a device is on the network, asked at points of the simulator's own time since its start.
struct PresenceCase {
    const char* name;
    std::vector<std::string> arguments;
    // At the given time, whether the device must be on the network.
    std::vector<std::pair<int, bool>> onlineAt;  // ms since start, on the network then
    // At the given time, the next time its presence changes, or none when it never will.
    std::vector<std::pair<int, std::optional<int>>> nextChange;
};

class SimulatedDevicePresence : public ::testing::TestWithParam<PresenceCase> {};

TEST_P(SimulatedDevicePresence, AnswersOnlyWhileOnTheNetwork) {
    const SimulatedDevice device(Parse(GetParam().arguments));
    for (const auto& [ms, online] : GetParam().onlineAt)
        EXPECT_EQ(device.OnlineAt(std::chrono::milliseconds(ms)), online) << "at " << ms << " ms";
    for (const auto& [ms, next] : GetParam().nextChange) {
        const auto change = device.NextChangeAt(std::chrono::milliseconds(ms));
        ASSERT_EQ(change.has_value(), next.has_value()) << "at " << ms << " ms";
        if (change) {
            EXPECT_EQ(change->count(), *next) << "at " << ms << " ms";
        }
    }
}

// Both bounds are in milliseconds and the boundary itself is already the new state: online from
// --answer-after on, offline from --stop-after on. The last case gives --answer-after in hex,
// 0x3E8 being 1000.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimulatedDevicePresence,
    ::testing::Values(
        PresenceCase{"Always", {}, {{0, true}, {86'400'000, true}}, {{0, std::nullopt}}},
        PresenceCase{"AnswersAfter",
                     {"--answer-after", "2000"},
                     {{0, false}, {1999, false}, {2000, true}, {90'000, true}},
                     {{0, 2000}, {1999, 2000}, {2000, std::nullopt}}},
        PresenceCase{"StopsAfter",
                     {"--stop-after", "3000"},
                     {{0, true}, {2999, true}, {3000, false}, {90'000, false}},
                     {{0, 3000}, {3000, std::nullopt}}},
        PresenceCase{"AppearsThenDisappears",
                     {"--answer-after", "0x3E8", "--stop-after", "1500"},
                     {{999, false}, {1000, true}, {1499, true}, {1500, false}},
                     {{0, 1000}, {1000, 1500}, {1500, std::nullopt}}}),
    [](const auto& info) { return std::string(info.param.name); });

// After Leave the device is offline at any time, has no change ahead despite its schedule, and
// stays offline through a reboot.
TEST(SimulatedDevice, LeavesForGoodWhenTold) {
    SimulatedDevice device(Parse({"--answer-after", "1000", "--stop-after", "5000"}));
    device.Leave();
    EXPECT_FALSE(device.OnlineAt(std::chrono::milliseconds(2000)));
    EXPECT_FALSE(device.NextChangeAt(std::chrono::milliseconds(0)).has_value());
    device.Reboot();
    EXPECT_FALSE(device.OnlineAt(std::chrono::milliseconds(2000))) << "a reboot brings no power";
}

}  // namespace
}  // namespace kelvaro::devsim
