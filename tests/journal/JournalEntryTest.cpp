// One journal entry as a JSON line and back, the UTC time text, and the pairing and look-ups
// that history and undo stand on.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "JournalEntry.h"

namespace kelvaro::journal {
namespace {

// Builds a write with every field set, so each key of the encoding is exercised; the builders
// below copy it and change only what their case needs.
WriteEntry SampleWrite() {
    WriteEntry w;
    w.id = "0123456789abcdef";
    w.time = "2026-12-16T10:20:30.123Z";
    w.tool = "cli";
    w.command = "apply";
    w.runId = "run-7";
    w.user = "ann";
    w.host = "bench";
    w.mac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    // The double quote in the second name must be escaped in the JSON line and come back
    // unchanged.
    w.interfaces = {"eth0", "lab\"1"};
    // Each parameter set is listed as ip, mask, gateway, flags; the requested 0xF5 is what the
    // encoding shows as decimal 245.
    w.previous = {{198, 18, 0, 50}, {255, 255, 255, 0}, {198, 18, 0, 1}, 0x05};
    w.requested = {{198, 18, 0, 60}, {255, 255, 0, 0}, {0, 0, 0, 0}, 0xF5};
    return w;
}

// Shares the sample write's id, so the two pair up, and reads back exactly the parameters that
// write requested.
OutcomeEntry SampleOutcome() {
    OutcomeEntry o;
    o.id = "0123456789abcdef";
    o.time = "2026-12-16T10:20:31.500Z";
    o.outcome = Outcome::Verified;
    o.readBack = IpParameters{{198, 18, 0, 60}, {255, 255, 0, 0}, {0, 0, 0, 0}, 0xF5};
    return o;
}

// A named Entry, which holds either a WriteEntry or an OutcomeEntry; the name labels the case in
// test names and failure output.
struct RoundTripRow {
    const char* name;
    Entry entry;
};

// googletest calls this to print a parameter, so a failing row shows its name instead of a dump of
// its bytes.
void PrintTo(const RoundTripRow& row, std::ostream* out) { *out << row.name; }

class RoundTripTest : public ::testing::TestWithParam<RoundTripRow> {};

// The line must hold no newline, so each entry stays one line of the journal file, and decoding it
// must give back an entry equal to the one encoded.
TEST_P(RoundTripTest, DecodesWhatItEncodesOnOneLine) {
    const std::string line = EncodeEntry(GetParam().entry);
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    std::string why;
    const auto decoded = DecodeEntry(line, &why);
    ASSERT_TRUE(decoded) << why << "\n" << line;
    EXPECT_EQ(*decoded, GetParam().entry);
}

Entry WithControls() {
    WriteEntry w = SampleWrite();
    // A raw newline and an escape sequence must be escaped in the line, or the one-line check
    // fails; the empty interface list is the second edge here.
    w.host = "host\nwith\x1b[2Jcontrols";
    w.interfaces = {};
    return w;
}

// An undo carries the id of the write it reverses and, like the replacement below, has no run id.
Entry Undo() {
    WriteEntry w = SampleWrite();
    w.command = "undo";
    w.runId.clear();
    w.undoes = "fedcba9876543210";
    return w;
}

Entry Replacement() {
    WriteEntry w = SampleWrite();
    w.command = "replace";
    w.runId.clear();
    w.replaces = "00-1A-2B-3C-4D-01";
    return w;
}

// An outcome that never reached the device has no read-back, only a detail text, and the absent
// read-back must decode as absent.
Entry NotSent() {
    OutcomeEntry o = SampleOutcome();
    o.outcome = Outcome::NotSent;
    o.readBack.reset();
    o.detail = "Can not create socket.";
    return o;
}

// The last argument names each test after its row, so row names must be letters, digits and
// underscores as googletest requires.
INSTANTIATE_TEST_SUITE_P(
    Entries, RoundTripTest,
    ::testing::Values(RoundTripRow{"Write", SampleWrite()},
                      RoundTripRow{"WriteWithControlCharacters", WithControls()},
                      RoundTripRow{"Undo", Undo()}, RoundTripRow{"Replacement", Replacement()},
                      RoundTripRow{"Verified", SampleOutcome()},
                      RoundTripRow{"NotSent", NotSent()}),
    [](const auto& info) { return std::string(info.param.name); });

// The text shape is checked too: MAC bytes as uppercase hex joined by hyphens, addresses as dotted
// quads, flags in decimal (0xF5 is 245), and an empty undo written as null rather than left out.
TEST(EncodeEntryTest, WritesAddressesAsDottedQuadsAndTheMacWithHyphens) {
    const std::string line = EncodeEntry(SampleWrite());
    EXPECT_NE(line.find(R"("mac":"00-1A-2B-3C-4D-5E")"), std::string::npos) << line;
    EXPECT_NE(line.find(R"("ip":"198.18.0.50")"), std::string::npos) << line;
    EXPECT_NE(line.find(R"("flags":245)"), std::string::npos) << line;
    EXPECT_NE(line.find(R"("undoes":null)"), std::string::npos) << line;
    EXPECT_NE(line.find(R"("type":"write")"), std::string::npos) << line;
    // Only a replacement carries the key, so that every other entry reads as before.
    EXPECT_EQ(line.find("replaces"), std::string::npos) << line;
    EXPECT_NE(EncodeEntry(Replacement()).find(R"("replaces":"00-1A-2B-3C-4D-01")"),
              std::string::npos);
}

// A line DecodeEntry must reject, with a part of the reason it must give.
struct BadLineRow {
    const char* name;
    std::string line;
    const char* why;  // part of the reason given
};

void PrintTo(const BadLineRow& row, std::ostream* out) { *out << row.name; }

class DecodeRefusesTest : public ::testing::TestWithParam<BadLineRow> {};

TEST_P(DecodeRefusesTest, GivesTheReason) {
    std::string why;
    EXPECT_FALSE(DecodeEntry(GetParam().line, &why));
    EXPECT_NE(why.find(GetParam().why), std::string::npos) << why;
}

// Makes a bad line by swapping one fragment of the sample's encoding; if the fragment is absent, a
// placeholder comes back instead of the unchanged line, which would decode.
std::string Replaced(const std::string& from, const std::string& to) {
    std::string line = EncodeEntry(SampleWrite());
    const auto at = line.find(from);
    return at == std::string::npos ? "(not found)" : line.replace(at, from.size(), to);
}

// Each row breaks one rule: a line cut after 40 characters, an array, an unknown type, a numeric
// id, a non-hex MAC digit, an address part of 256 or only three parts, flags of 256 which no byte
// holds, a number where an interface name belongs, an unknown outcome word.
INSTANTIATE_TEST_SUITE_P(
    Lines, DecodeRefusesTest,
    ::testing::Values(
        BadLineRow{"Torn", EncodeEntry(SampleWrite()).substr(0, 40), "not JSON"},
        BadLineRow{"Array", "[1,2]", "not a JSON object"},
        BadLineRow{"UnknownType", R"({"type":"note","id":"x"})", "unknown type"},
        BadLineRow{"NoId", Replaced(R"("id":"0123456789abcdef")", R"("id":5)"), "\"id\""},
        BadLineRow{"BadMac", Replaced("00-1A-2B-3C-4D-5E", "00-1A-2B-3C-4D-5G"), "\"mac\""},
        BadLineRow{"AddressPartAbove255", Replaced("198.18.0.50", "198.18.0.256"), "\"ip\""},
        BadLineRow{"AddressOfThreeParts", Replaced("198.18.0.50", "198.18.0"), "\"ip\""},
        BadLineRow{"FlagsAboveAByte", Replaced("\"flags\":245", "\"flags\":256"), "flags"},
        BadLineRow{"InterfaceNotText", Replaced(R"("eth0")", "7"), "\"interfaces\""},
        BadLineRow{"UnknownOutcome", R"({"type":"outcome","id":"a","time":"t","outcome":"maybe"})",
                   "outcome"}),
    [](const auto& info) { return std::string(info.param.name); });

constexpr std::int64_t Dec16 = 1797379200000;  // 2026-12-16T00:00:00Z

// A write and its outcome as the journal file holds them (the example in JournalEntry.h, as
// files written so far hold them too): read back, and written again byte for byte.
TEST(EntryLineTest, TheFileFormatReadsAndWritesAsDocumented) {
    // Keys are in alphabetical order at every level, with no spaces, and an empty run id or undo
    // is null; re-encoding must reproduce this text exactly.
    const std::string write =
        R"({"command":"set","host":"bench","id":"3f9c0a1b2c3d4e5f","interfaces":["eth0"],)"
        R"("mac":"00-1A-2B-3C-4D-5E","previous":{"flags":0,"gateway":"10.0.0.1","ip":"10.0.0.5",)"
        R"("mask":"255.0.0.0"},"requested":{"flags":0,"gateway":"10.0.0.1","ip":"10.0.0.6",)"
        R"("mask":"255.0.0.0"},"run_id":null,"time":"2026-12-16T10:20:30.123Z","tool":"cli",)"
        R"("type":"write","undoes":null,"user":"ann"})";
    const std::string outcome =
        R"({"detail":null,"id":"3f9c0a1b2c3d4e5f","outcome":"verified","read_back":{"flags":0,)"
        R"("gateway":"10.0.0.1","ip":"10.0.0.6","mask":"255.0.0.0"},)"
        R"("time":"2026-12-16T10:20:31.045Z","type":"outcome"})";
    const auto w = DecodeEntry(write);
    const auto o = DecodeEntry(outcome);
    ASSERT_TRUE(w && o);
    const auto& entry = std::get<WriteEntry>(*w);
    EXPECT_EQ(entry.id, "3f9c0a1b2c3d4e5f");
    // 10:20:30.123 is 10·3,600,000 + 20·60,000 + 30,123 = 37,230,123 ms after midnight.
    EXPECT_EQ(ParseUtcTime(entry.time), Dec16 + 37'230'123);
    EXPECT_EQ(FormatUtcTime(*ParseUtcTime(entry.time)), entry.time);
    EXPECT_EQ(entry.requested.ip, (Ipv4Address{10, 0, 0, 6}));
    EXPECT_EQ(std::get<OutcomeEntry>(*o).outcome, Outcome::Verified);
    EXPECT_EQ(EncodeEntry(*w), write);
    EXPECT_EQ(EncodeEntry(*o), outcome);
}

struct TimeRow {
    const char* text;
    std::int64_t ms;  // -1: refused
};

class ParseUtcTimeTest : public ::testing::TestWithParam<TimeRow> {};

TEST_P(ParseUtcTimeTest, ReadsUtcDatesAndTimes) {
    const auto parsed = ParseUtcTime(GetParam().text);
    // A negative expectation marks a refused text, so no row here can expect a time before 1970;
    // those are checked in the formatting test.
    if (GetParam().ms < 0) {
        // googletest builds the streamed message only when the expectation fails, that is when a
        // value came back, so the dereference happens only then.
        EXPECT_FALSE(parsed) << *parsed;
    } else {
        ASSERT_TRUE(parsed);
        EXPECT_EQ(*parsed, GetParam().ms);
    }
}

// Taken: a date, a date with Z, a time to minutes, seconds or milliseconds with optional Z.
// Refused: impossible dates such as 2026-02-29, hour 24, minute 60, a missing minute, fractions of
// two or four digits, a comma, space or lowercase separator, offsets, text after Z, other date
// orders, empty text.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseUtcTimeTest,
    ::testing::Values(TimeRow{"2026-12-16", Dec16}, TimeRow{"2026-12-16Z", Dec16},
                      TimeRow{"2026-12-16T10:20", Dec16 + 37'200'000},
                      TimeRow{"2026-12-16T10:20:30", Dec16 + 37'230'000},
                      TimeRow{"2026-12-16T10:20:30.123Z", Dec16 + 37'230'123},
                      TimeRow{"1970-01-01T00:00:00.000Z", 0}, TimeRow{"2026-02-29", -1},
                      TimeRow{"2026-12-16T24:00", -1}, TimeRow{"2026-12-16T10", -1},
                      TimeRow{"2026-12-16T10:20:30.12", -1}, TimeRow{"2026-12-16 10:20", -1},
                      TimeRow{"2026-12-16T10:20+01:00", -1}, TimeRow{"16.12.2026", -1},
                      TimeRow{"", -1}, TimeRow{"2024-02-29T23:59:59.999Z", 1709251199999},
                      TimeRow{"2026-02-30", -1}, TimeRow{"2026-12-16T10:60", -1},
                      TimeRow{"2026-12-16T10:20:30.1234", -1},
                      TimeRow{"2026-12-16T10:20:30,123", -1}, TimeRow{"2026-12-16t10:20", -1},
                      TimeRow{"2026-12-16T10:20Z+01", -1}, TimeRow{"2026-12-16ZZ", -1}));

// Three fraction digits are written even when they are zero; -1 ms lands on the last millisecond
// of 1969, so a negative time rounds down to the earlier day, not toward zero.
TEST(FormatUtcTimeTest, WritesMillisecondsAndZ) {
    EXPECT_EQ(FormatUtcTime(Dec16 + 37'230'123), "2026-12-16T10:20:30.123Z");
    EXPECT_EQ(FormatUtcTime(0), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(FormatUtcTime(-1), "1969-12-31T23:59:59.999Z");
    EXPECT_EQ(FormatUtcTime(1709251199999), "2024-02-29T23:59:59.999Z");
    EXPECT_EQ(ParseUtcTime(FormatUtcTime(-1)), -1);
    // Parsing the formatted current time must give it back to the millisecond, so neither
    // direction may drop precision.
    const std::int64_t now = NowUtcMs();
    EXPECT_EQ(ParseUtcTime(FormatUtcTime(now)), now);
}

// The record starts zeroed and the twelve saved bytes go in from field::SavedIp onward as ip, mask
// and gateway, four bytes each.
TEST(SavedParametersTest, ReadsTheAfterRebootFieldsOfARecord) {
    ConfigDatagram record{};
    const std::uint8_t saved[] = {10, 0, 0, 5, 255, 0, 0, 0, 10, 0, 0, 1};
    std::copy(std::begin(saved), std::end(saved), record.begin() + field::SavedIp);
    record[field::SavedFlags] = 0x23;
    // A current-address byte is set so that reading the current fields instead of the saved ones
    // would show in the result.
    record[field::CurrentIp] = 99;
    const IpParameters p = SavedParameters(record);
    EXPECT_EQ(p, (IpParameters{{10, 0, 0, 5}, {255, 0, 0, 0}, {10, 0, 0, 1}, 0x23}));
}

// The journal of a small session: two writes to device A (the second one never sent), one to
// B in run R, an undo of the first write to A.
class PairingTest : public ::testing::Test {
protected:
    // Each helper write differs from the sample only in id, run, undone id and the last MAC byte,
    // which stands for the device: 0xA and 0xB are two devices.
    static WriteEntry Write(const char* id, std::uint8_t device, const char* run = "",
                            const char* undoes = "") {
        WriteEntry w = SampleWrite();
        w.id = id;
        w.mac[5] = device;
        w.runId = run;
        w.undoes = undoes;
        return w;
    }
    static OutcomeEntry Result(const char* id, Outcome outcome) {
        OutcomeEntry o;
        o.id = id;
        o.time = "t";
        o.outcome = outcome;
        return o;
    }
    // The list opens with an outcome whose write is absent and later repeats an outcome for a1,
    // the two cases pairing has to drop.
    const std::vector<Entry> entries = {
        Result("orphan", Outcome::Written),  // its write rotated away
        Write("a1", 0xA),
        Write("b1", 0xB, "R"),
        Result("a1", Outcome::Verified),
        Write("a2", 0xA),
        Result("a2", Outcome::NotSent),
        Result("a1", Outcome::NotVerified),  // a second outcome of one write is ignored
        Result("b1", Outcome::Written),
        Write("u1", 0xA, "", "a1"),
    };
    const std::vector<JournalRecord> records = PairEntries(entries);
};

// Records follow the order of the writes (a1, b1, a2, u1): the orphan outcome yields none, a1
// keeps its first outcome, u1 has none yet.
TEST_F(PairingTest, PairsEachWriteWithTheFirstOutcomeAfterIt) {
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].write.id, "a1");
    ASSERT_TRUE(records[0].outcome);
    EXPECT_EQ(records[0].outcome->outcome, Outcome::Verified);
    EXPECT_EQ(records[1].outcome->outcome, Outcome::Written);
    EXPECT_EQ(records[2].outcome->outcome, Outcome::NotSent);
    EXPECT_FALSE(records[3].outcome);
}

TEST_F(PairingTest, LooksUpByIdLastAndRun) {
    EXPECT_EQ(FindRecord(records, "b1"), &records[1]);
    EXPECT_EQ(FindRecord(records, "zz"), nullptr);
    // A shortened id as history shows it names the one write whose id begins so, or none.
    const std::vector<JournalRecord> long_ = PairEntries(
        std::vector<Entry>{Write("3f9c0a1b2c3d4e5f", 0xA), Write("3f9c0a1ffffffff0", 0xB),
                           Write("77aa00112233aabb", 0xC)});
    // As these rows show, a unique prefix of seven or eight characters names a write, six are
    // refused even when unique, and a prefix shared by two ids names neither.
    EXPECT_EQ(FindRecord(long_, "77aa001"), &long_[2]);
    EXPECT_EQ(FindRecord(long_, "3f9c0a1b"), &long_[0]);
    EXPECT_EQ(FindRecord(long_, "3f9c0a1"), nullptr);  // two ids begin so
    EXPECT_EQ(FindRecord(long_, "77aa00"), nullptr);   // too short to name one
    EXPECT_EQ(FindRecord(long_, "77aa0011x"), nullptr);
    // LastRecord gives the last write in file order, and null for an empty journal.
    EXPECT_EQ(LastRecord(records), &records[3]);
    EXPECT_EQ(LastRecord({}), nullptr);
    // Only b1 ran in R; an empty run name matches nothing, although a1, a2 and u1 all carry an
    // empty run id.
    EXPECT_EQ(RunRecords(records, "R"), (std::vector<const JournalRecord*>{&records[1]}));
    EXPECT_TRUE(RunRecords(records, "").empty());
}

TEST_F(PairingTest, FindsALaterWriteToTheSameDeviceThatMayHaveReachedIt) {
    // a2 was never sent; the undo u1, with no outcome yet, may have reached A.
    EXPECT_EQ(WrittenAgainAfter(records, records[0]), &records[3]);
    EXPECT_EQ(WrittenAgainAfter(records, records[1]), nullptr);  // nothing later to B
    // u1 is the last record, so no write can follow it.
    EXPECT_EQ(WrittenAgainAfter(records, records[3]), nullptr);
    // UndoneBy finds the write whose undo field names the given id; no write names b1.
    EXPECT_EQ(UndoneBy(records, "a1"), &records[3]);
    EXPECT_EQ(UndoneBy(records, "b1"), nullptr);
}

}  // namespace
}  // namespace kelvaro::journal
