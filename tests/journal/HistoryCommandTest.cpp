// kelvaro-cli history on a fixture journal: the four formats, the filters, damaged lines, text
// from the file on a terminal, and the refusals.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <fstream>
#include <sstream>

#include "Commands.h"
#include "FakePlatform.h"
#include "HistoryCommand.h"
#include "Journal.h"
#include "ScopedEnvironment.h"

namespace kelvaro::cli {
namespace {

using journal::Outcome;
using journal::OutcomeEntry;
using journal::WriteEntry;
using ::testing::HasSubstr;

// What one run of the command leaves behind: its exit status and everything it wrote to standard
// output and to standard error.
struct Result {
    int status;
    std::string out;
    std::string err;
};

WriteEntry Write(const char* id, const char* time, std::uint8_t device, const char* run = "") {
    WriteEntry w;
    w.id = id;
    w.time = time;
    w.tool = "cli";
    // Only the first character of run is tested, so any non-empty run id makes the write an
    // "apply" and the default empty one a "set".
    w.command = *run ? "apply" : "set";
    w.runId = run;
    w.user = "ann";
    w.host = "bench";
    w.mac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, device};
    w.interfaces = {"lab0", "lab1"};
    w.previous = {{198, 18, 0, device}, {255, 255, 255, 0}, {198, 18, 0, 1}, 0x01};
    w.requested = {{198, 18, 1, device}, {255, 255, 255, 0}, {198, 18, 1, 1}, 0x04};
    return w;
}

// Four writes: w1 to device 1 (verified), w2 and w3 to devices 2 and 3 in run R (written and no
// outcome yet), w4 an undo of w1 from the window, whose host holds an escape sequence.
class HistoryTest : public ::testing::Test {
protected:
    // Holds the journal for the whole test, because XDG_STATE_HOME is pointed into it.
    QTemporaryDir dir;
    // Restores every variable the fixture sets, so TZ and XDG_STATE_HOME do not leak into other
    // tests.
    kelvaro::testing::ScopedEnvironment environment;
    kelvaro::testing::FakePlatform fake;

    void SetUp() override {
        // This has to come before Journal::DefaultPath() is called here and inside RunHistory, or
        // the journal would be looked for outside the temporary folder.
        environment.Set("XDG_STATE_HOME", dir.path().toLocal8Bit().constData());
        // Central European time, +01:00 in winter and +02:00 in summer, spelled out so that no
        // zone database is needed.
        environment.Set("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
        journal::Journal journal(journal::Journal::DefaultPath());
        journal.AppendWrite(Write("w1", "2026-12-14T08:00:00.000Z", 1));
        journal.AppendOutcome(
            {"w1", "2026-12-14T08:00:01.250Z", Outcome::Verified,
             journal::IpParameters{{198, 18, 1, 1}, {255, 255, 255, 0}, {198, 18, 1, 1}, 0x04},
             ""});
        journal.AppendWrite(Write("w2", "2026-12-15T09:00:00.000Z", 2, "R"));
        journal.AppendWrite(Write("w3", "2026-12-15T09:00:00.500Z", 3, "R"));
        // The outcome of w2 comes after the write of w3, so the command has to match outcomes to
        // writes by id and not by the line that follows. w3 is left with no outcome at all.
        journal.AppendOutcome({"w2", "2026-12-15T09:00:02.000Z", Outcome::Written, std::nullopt,
                               "sent, not verified"});
        WriteEntry undo = Write("w4", "2026-12-16T10:20:30.123Z", 1);
        undo.tool = "window";
        undo.command = "undo";
        undo.undoes = "w1";
        // An escape sequence that would set a terminal's title, closed by BEL. The cleaning test
        // looks for it, replaced or untouched.
        undo.host = "evil\x1b]0;title\x07host";
        journal.AppendWrite(undo);
    }

    // Runs the history command on its own argument list and captures both streams. terminal
    // decides whether the console counts as a terminal, and only then is text from the journal
    // cleaned.
    Result History(std::vector<std::string> words, bool terminal = false) {
        QStringList arguments;
        for (const std::string& word : words) arguments << QString::fromStdString(word);
        std::ostringstream out, err;
        const Console console{out, err, false, terminal};
        const int status = RunHistory(arguments, fake.platform, console);
        return {status, out.str(), err.str()};
    }

    // A parse error fails the current test and prints the text that would not parse. A document
    // that is not an array yields an empty QJsonArray.
    static QJsonArray Json(const std::string& text) {
        QJsonParseError error{};
        const QJsonDocument document =
            QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
        return document.array();
    }
    // Lists the "id" of each object in array order, which is newest first, so filter results can
    // be compared as plain id lists.
    static std::vector<std::string> IdsOf(const QJsonArray& array) {
        std::vector<std::string> ids;
        for (const QJsonValue& v : array)
            ids.push_back(v.toObject()["id"].toString().toStdString());
        return ids;
    }
};

// The December times fall at +01:00, so the header carries that offset and 08:00Z appears as
// 09:00. Writes are listed newest first, and w1 shows w4 under UNDONE BY.
TEST_F(HistoryTest, TableListsNewestFirstWithOutcomesInLocalTime) {
    const std::string Rest = ", gateway 198.18.0.1 -> 198.18.1.1, dhcp on -> off, autoip off -> on";
    const Result run = History({});
    EXPECT_EQ(run.status, ExitSuccess) << run.err;
    EXPECT_EQ(run.err, "");
    // Every field that changed, each from before to after; the run and what undid a write
    // (w4 undoes w1) at the end.
    EXPECT_EQ(run.out,
              "TIME (+01:00)     ID  TOOL    MAC                CHANGE" + std::string(88, ' ') +
                  "OUTCOME   RUN  UNDONE BY\n"
                  "2026-12-16 11:20  w4  window  00-1A-2B-3C-4D-01  198.18.0.1 -> 198.18.1.1" +
                  Rest +
                  "  -         -    -\n"
                  "2026-12-15 10:00  w3  cli     00-1A-2B-3C-4D-03  198.18.0.3 -> 198.18.1.3" +
                  Rest +
                  "  -         R    -\n"
                  "2026-12-15 10:00  w2  cli     00-1A-2B-3C-4D-02  198.18.0.2 -> 198.18.1.2" +
                  Rest +
                  "  written   R    -\n"
                  "2026-12-14 09:00  w1  cli     00-1A-2B-3C-4D-01  198.18.0.1 -> 198.18.1.1" +
                  Rest + "  verified  -    w4\n");
    // With --no-header and one row, each column is only as wide as its cell: OUTCOME, RUN and
    // UNDONE BY shrink to a single "-". With --utc the time reads 10:20 instead of 11:20.
    const Result utc = History({"--utc", "--no-header", "--limit", "1"});
    EXPECT_EQ(utc.out, "2026-12-16 10:20  w4  window  00-1A-2B-3C-4D-01  198.18.0.1 -> 198.18.1.1" +
                           Rest + "  -  -  -\n");
}

// What the default columns leave out is a --fields away: the command, what an undo undid, the run.
TEST_F(HistoryTest, ChosenFieldsShowTheCommandTheUndoAndTheRun) {
    // --fields keeps the order it is given. Chosen times are shown in full, with milliseconds and
    // the local offset, and a field that is absent is shown as "-".
    const Result run = History({"--fields", "id,time,command,undoes,run_id", "--limit", "2"});
    EXPECT_EQ(run.status, ExitSuccess) << run.err;
    EXPECT_EQ(run.out,
              "ID  TIME                           COMMAND  UNDOES  RUN ID\n"
              "w4  2026-12-16 11:20:30.123+01:00  undo     w1      -\n"
              "w3  2026-12-15 10:00:00.500+01:00  apply    -       R\n");
    // With no --limit, all four writes come out. --utc writes each time in its journal form,
    // ending in Z.
    const Result tsv = History({"-f", "tsv", "--fields", "id,time", "--no-header", "--utc"});
    EXPECT_EQ(tsv.out,
              "w4\t2026-12-16T10:20:30.123Z\nw3\t2026-12-15T09:00:00.500Z\n"
              "w2\t2026-12-15T09:00:00.000Z\nw1\t2026-12-14T08:00:00.000Z\n");
}

// Times in the local zone change their offset with the season: each time then carries its own.
TEST_F(HistoryTest, TimesOfTwoOffsetsEachCarryTheirOwn) {
    // w5 falls in summer, at +02:00. When the listed times have two offsets, the header shows a
    // bare "TIME" and each time carries its own offset, as the last assertion checks.
    journal::Journal(journal::Journal::DefaultPath())
        .AppendWrite(Write("w5", "2027-07-01T12:00:00.000Z", 5));
    const Result run = History({"--limit", "2", "--no-header"});
    std::istringstream lines(run.out);
    std::string first, second;
    std::getline(lines, first);
    std::getline(lines, second);
    EXPECT_THAT(first, ::testing::StartsWith("2027-07-01 14:00+02:00  w5"));
    EXPECT_THAT(second, ::testing::StartsWith("2026-12-16 11:20+01:00  w4"));
    EXPECT_THAT(History({"--limit", "2"}).out, ::testing::StartsWith("TIME  "));
}

// Newest first, so w1 is the last element, index 3. The interface list is joined with a comma into
// one string, and fields the write lacks, such as the run, the detail or an outcome, are JSON null
// rather than missing.
TEST_F(HistoryTest, JsonHoldsEveryFieldOfAWriteAndItsOutcome) {
    const Result run = History({"--format", "json"});
    EXPECT_EQ(run.status, ExitSuccess) << run.err;
    const QJsonArray array = Json(run.out);
    EXPECT_EQ(IdsOf(array), (std::vector<std::string>{"w4", "w3", "w2", "w1"}));
    const QJsonObject w1 = array[3].toObject();
    EXPECT_EQ(w1["mac"], "00-1A-2B-3C-4D-01");
    EXPECT_EQ(w1["interfaces"], "lab0,lab1");
    EXPECT_EQ(w1["previous_ip"], "198.18.0.1");
    EXPECT_EQ(w1["previous_flags"], 1);
    EXPECT_EQ(w1["previous_dhcp"], true);
    EXPECT_EQ(w1["requested_auto_ip"], true);
    EXPECT_EQ(w1["outcome"], "verified");
    EXPECT_EQ(w1["outcome_time"], "2026-12-14T08:00:01.250Z");
    EXPECT_EQ(w1["read_back_ip"], "198.18.1.1");
    EXPECT_TRUE(w1["run_id"].isNull());
    EXPECT_TRUE(w1["detail"].isNull());
    EXPECT_EQ(w1["undone_by"], "w4");
    const QJsonObject w3 = array[1].toObject();
    EXPECT_TRUE(w3["undone_by"].isNull());
    EXPECT_EQ(w3["run_id"], "R");
    EXPECT_TRUE(w3["outcome"].isNull());
    EXPECT_TRUE(w3["read_back_ip"].isNull());
    EXPECT_EQ(array[0].toObject()["undoes"], "w1");
    // Every record has the same keys, all lower_snake_case.
    for (const QJsonValue& v : array) {
        EXPECT_EQ(v.toObject().keys(), w1.keys());
        for (const QString& key : v.toObject().keys())
            EXPECT_TRUE(QRegularExpression("^[a-z]+(_[a-z]+)*$").match(key).hasMatch())
                << key.toStdString();
    }
}

// Each JSON Lines line must parse on its own and equal the matching element of the JSON array.
// That gives four lines, one for each write.
TEST_F(HistoryTest, JsonLinesCarryTheSameObjectsOnePerLine) {
    const QJsonArray array = Json(History({"--format", "json"}).out);
    const Result run = History({"-f", "jsonl"});
    EXPECT_EQ(run.status, ExitSuccess) << run.err;
    std::istringstream lines(run.out);
    int index = 0;
    for (std::string line; std::getline(lines, line); ++index) {
        ASSERT_LT(index, array.size());
        const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(line));
        ASSERT_TRUE(document.isObject()) << line;
        EXPECT_EQ(document.object(), array[index].toObject()) << line;
    }
    EXPECT_EQ(index, 4);
}

// The lower-case MAC with colons still matches w2 alone. Cells holding a comma are quoted. The run
// of empty cells near the end is the read-back fields, which a written-but-unverified outcome
// lacks. A header and one row make exactly two CRLF line ends.
TEST_F(HistoryTest, CsvHasAHeaderQuotedFieldsAndCrlf) {
    const Result run = History({"--format", "csv", "--mac", "00:1a:2b:3c:4d:02"});
    EXPECT_EQ(run.status, ExitSuccess) << run.err;
    const auto firstBreak = run.out.find("\r\n");
    ASSERT_NE(firstBreak, std::string::npos);
    EXPECT_THAT(run.out.substr(0, firstBreak),
                ::testing::StartsWith("id,time,tool,command,run_id,user,host,mac,interfaces,"
                                      "previous_ip,"));
    const std::string row = run.out.substr(firstBreak + 2);
    EXPECT_THAT(row, ::testing::StartsWith("w2,2026-12-15T09:00:00.000Z,cli,apply,R,ann,bench,"
                                           "00-1A-2B-3C-4D-02,\"lab0,lab1\",198.18.0.2,"));
    EXPECT_THAT(row, ::testing::EndsWith(",written,2026-12-15T09:00:02.000Z,,,,,,,,"
                                         "\"sent, not verified\",\r\n"));
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 2);
}

struct FilterRow {
    const char* name;
    std::vector<std::string> words;
    // An empty id list stands for no match. The test then expects the "no journalled write
    // matches" line on stderr, with exit status ExitSuccess.
    std::vector<std::string> ids;  // newest first; none: exit 1
};

// GoogleTest calls this to name a parameter in failure messages, instead of dumping its bytes.
void PrintTo(const FilterRow& row, std::ostream* out) { *out << row.name; }

class HistoryFilterTest : public HistoryTest, public ::testing::WithParamInterface<FilterRow> {};

TEST_P(HistoryFilterTest, ListsOnlyTheMatchingWrites) {
    std::vector<std::string> words = GetParam().words;
    // JSON output is added to every row's words, so the match can be read as a list of ids
    // whatever filters the row uses.
    words.insert(words.end(), {"--format", "json"});
    const Result run = History(words);
    EXPECT_EQ(run.status, ExitSuccess) << run.err;
    EXPECT_EQ(IdsOf(Json(run.out)), GetParam().ids);
    EXPECT_EQ(run.err,
              GetParam().ids.empty() ? "kelvaro-cli history: no journalled write matches\n" : "");
}

INSTANTIATE_TEST_SUITE_P(
    Filters, HistoryFilterTest,
    ::testing::Values(
        FilterRow{"MacWithColons", {"--mac", "00:1A:2B:3C:4D:01"}, {"w4", "w1"}},
        FilterRow{"MacWithHyphensLowerCase", {"--mac", "00-1a-2b-3c-4d-01"}, {"w4", "w1"}},
        FilterRow{"Run", {"--run", "R"}, {"w3", "w2"}},
        FilterRow{"SinceDate", {"--since", "2026-12-15"}, {"w4", "w3", "w2"}},
        FilterRow{"SinceTimeIsInclusive", {"--since", "2026-12-15T09:00:00.500Z"}, {"w4", "w3"}},
        FilterRow{"SinceAndMac", {"--since", "2026-12-15", "--mac", "00:1A:2B:3C:4D:01"}, {"w4"}},
        FilterRow{"NothingMatches", {"--run", "other"}, {}},
        FilterRow{"SinceTheFuture", {"--since", "2027-01-01"}, {}},
        // A date or time without an offset is local time (+01:00 here), or UTC with --utc.
        FilterRow{"SinceLocalTimeWithASpace", {"--since", "2026-12-15 10:00:00.5"}, {"w4", "w3"}},
        FilterRow{"SinceTenthsOfASecond", {"--since", "2026-12-15 10:00:00.6"}, {"w4"}},
        FilterRow{"SinceWithAnOffset", {"--since", "2026-12-15T11:00:00.500+02:00"}, {"w4", "w3"}},
        FilterRow{"SinceWithAnOffsetWithoutColon",
                  {"--since", "2026-12-15T04:00:00.500-0500"},
                  {"w4", "w3"}},
        FilterRow{"SinceReadAsUtc", {"--since", "2026-12-15T09:00:00.500", "--utc"}, {"w4", "w3"}},
        FilterRow{"SinceLocalMidnight", {"--since", "2026-12-14", "--until", "2026-12-14"}, {"w1"}},
        FilterRow{"UntilADateTakesInTheWholeDay", {"--until", "2026-12-15"}, {"w3", "w2", "w1"}},
        FilterRow{"UntilATimeIsInclusive", {"--until", "2026-12-15T10:00"}, {"w2", "w1"}},
        // Relative to now and named days, far enough from the fixture's days to hold any day
        // the suite runs on.
        FilterRow{"SinceLongAgo", {"--since", "-10000d"}, {"w4", "w3", "w2", "w1"}},
        FilterRow{"UntilLongAgo", {"--until", "-10000d"}, {}},
        FilterRow{"SinceAnHourAhead", {"--since", "+1h"}, {}},
        FilterRow{"UntilTodayTakesInTheWholeDay",
                  {"--until", "today", "--utc"},
                  {"w4", "w3", "w2", "w1"}},
        FilterRow{"LimitKeepsTheNewest", {"--limit", "2"}, {"w4", "w3"}},
        FilterRow{"LimitAfterTheFilter", {"--mac", "00:1A:2B:3C:4D:01", "--limit", "1"}, {"w4"}}),
    [](const auto& info) { return std::string(info.param.name); });

// On a terminal, ESC and BEL in the host become '?'. The CSV keeps its own line ends: a header
// plus w4 and w1 make three CRLFs. The table has no host column, so its five lines, a header and
// four writes, contain no '?'. When piped, the bytes pass through unchanged.
TEST_F(HistoryTest, TextFromTheJournalIsCleanedOnATerminalOnly) {
    const Result shown = History({"--mac", "00:1A:2B:3C:4D:01", "-f", "csv"}, true);
    EXPECT_THAT(shown.out, HasSubstr("evil?]0;title?host"));
    EXPECT_EQ(shown.out.find('\x1b'), std::string::npos);
    // The CSV's own line breaks stay: a header and two rows, each ending in CRLF.
    EXPECT_EQ(std::count(shown.out.begin(), shown.out.end(), '\n'), 3) << shown.out;
    EXPECT_EQ(std::count(shown.out.begin(), shown.out.end(), '\r'), 3) << shown.out;
    const Result table = History({}, true);
    EXPECT_EQ(std::count(table.out.begin(), table.out.end(), '\n'), 5) << table.out;
    EXPECT_EQ(table.out.find('?'), std::string::npos) << table.out;
    const Result piped = History({"--mac", "00:1A:2B:3C:4D:01", "-f", "csv"}, false);
    EXPECT_THAT(piped.out, HasSubstr("evil\x1b]0;title\x07host"));
}

TEST_F(HistoryTest, WarnsOfADamagedLineAndListsTheRest) {
    const std::string path = journal::Journal::DefaultPath();
    std::ofstream(path, std::ios::app) << "{\"type\":\"write\",\"id\":\"torn";
    const Result run = History({"-f", "json"});
    EXPECT_EQ(run.status, ExitSuccess);
    EXPECT_EQ(IdsOf(Json(run.out)).size(), 4u);
    EXPECT_EQ(run.err,
              "kelvaro-cli: warning: " + path + ":7: torn last line (no line end); skipped\n");
}

TEST_F(HistoryTest, AnEmptyJournalListsNothing) {
    // A second ScopedEnvironment points XDG_STATE_HOME at a folder with no journal, for this test
    // only.
    kelvaro::testing::ScopedEnvironment elsewhere;
    QTemporaryDir empty;
    elsewhere.Set("XDG_STATE_HOME", empty.path().toLocal8Bit().constData());
    // Every format says on stderr that the journal holds no writes yet. JSON still prints an empty
    // array, the table prints nothing, and CSV prints its header line alone.
    const Result json = History({"-f", "json"});
    EXPECT_EQ(json.status, ExitSuccess);
    EXPECT_EQ(json.out, "[]\n");
    EXPECT_EQ(json.err, "kelvaro-cli history: the journal holds no writes yet\n");
    const Result table = History({});
    EXPECT_EQ(table.status, ExitSuccess);
    EXPECT_EQ(table.out, "");
    EXPECT_EQ(table.err, json.err);
    const Result csv = History({"-f", "csv"});
    EXPECT_THAT(csv.out, ::testing::StartsWith("id,time,"));
    EXPECT_EQ(std::count(csv.out.begin(), csv.out.end(), '\n'), 1);
}

TEST_F(HistoryTest, HelpShowsExamplesAndTheOptions) {
    // Help exits with success. The examples come first, and the usage and options follow.
    const Result run = History({"--help"});
    EXPECT_EQ(run.status, ExitSuccess);
    EXPECT_THAT(run.out, ::testing::StartsWith("Examples:\n  kelvaro-cli history\n"));
    EXPECT_THAT(run.out, HasSubstr("--since"));
    EXPECT_THAT(run.out, HasSubstr("Usage: kelvaro-cli history"));
}

struct RefusalRow {
    const char* name;
    std::vector<std::string> words;
    int status;
    const char* message;
};

void PrintTo(const RefusalRow& row, std::ostream* out) { *out << row.name; }

class HistoryRefusalTest : public HistoryTest, public ::testing::WithParamInterface<RefusalRow> {};

TEST_P(HistoryRefusalTest, OneLineOnStderrAndNothingOnStdout) {
    // Unsetting both XDG_STATE_HOME and HOME leaves no folder for the journal. That case reports
    // ExitNetwork rather than a usage error.
    if (std::string(GetParam().name) == "NoHome") {
        environment.Set("XDG_STATE_HOME", nullptr);
        environment.Set("HOME", nullptr);
    }
    const Result run = History(GetParam().words);
    EXPECT_EQ(run.status, GetParam().status);
    EXPECT_EQ(run.out, "");
    // Each refusal is exactly one line on stderr, starts with the command's prefix and writes
    // nothing at all to stdout.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_THAT(run.err, ::testing::StartsWith("kelvaro-cli history: "));
    EXPECT_THAT(run.err, HasSubstr(GetParam().message));
}

// Each row gives the words, the expected exit status and a fragment of the message. Rows whose
// message is only "--since: " check just that the option is named.
INSTANTIATE_TEST_SUITE_P(
    Refusals, HistoryRefusalTest,
    ::testing::Values(
        RefusalRow{"BadFormat", {"--format", "xml"}, ExitUsage, "--format must be"},
        RefusalRow{"FormatTwice", {"-f", "json", "-f", "csv"}, ExitUsage, "given twice"},
        RefusalRow{"BadMac", {"--mac", "00:1A:2B"}, ExitUsage, "not a MAC address"},
        RefusalRow{
            "BadSince", {"--since", "-2"}, ExitUsage, "--since: '-2' has no unit: write -2h"},
        RefusalRow{"MonthOrMinutes", {"--until", "-5M"}, ExitUsage, "--until: '-5M' could be"},
        RefusalRow{"BadUntilMonth",
                   {"--until", "2026-13-01"},
                   ExitUsage,
                   "--until: '2026-13-01' is no time like"},
        RefusalRow{"BadHour", {"--since", "2026-12-15T24:00"}, ExitUsage, "--since: "},
        RefusalRow{"BadOffset", {"--since", "2026-12-15T10:00+25:00"}, ExitUsage, "--since: "},
        RefusalRow{"OffsetOnADate", {"--since", "2026-12-15Z"}, ExitUsage, "--since: "},
        RefusalRow{"LimitZero", {"--limit", "0"}, ExitUsage, "--limit needs"},
        RefusalRow{"UnknownField", {"--fields", "id,colour"}, ExitUsage, "no field 'colour'"},
        RefusalRow{"StrayOperand", {"now"}, ExitUsage, "unexpected argument 'now'"},
        RefusalRow{"UnknownOption", {"--all"}, ExitUsage, "all"},
        RefusalRow{"NoHome", {}, ExitNetwork, "HOME is not set"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvaro::cli
