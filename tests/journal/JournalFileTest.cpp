// The journal file: modes, what stands in place of its folder or file (and of the completion
// cache's), damaged lines, rotation, the default path, two writers ordered step by step through
// the append's lock, and a lock held elsewhere.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "CommandSupport.h"
#include "Journal.h"
#include "ScopedEnvironment.h"

namespace kelvaro::journal {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

WriteEntry Write(const std::string& id) {
    WriteEntry w;
    w.id = id;
    w.time = "2026-12-16T10:20:30.123Z";
    w.tool = "cli";
    w.command = "set";
    w.user = "ann";
    w.host = "bench";
    w.mac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    w.previous = {{198, 18, 0, 50}, {255, 255, 255, 0}, {198, 18, 0, 1}, 0};
    w.requested = {{198, 18, 0, 60}, {255, 255, 255, 0}, {198, 18, 0, 1}, 0};
    return w;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::vector<std::string> Ids(const std::vector<Entry>& entries) {
    std::vector<std::string> ids;
    for (const Entry& e : entries)
        ids.push_back(std::visit([](const auto& entry) { return entry.id; }, e));
    return ids;
}

std::vector<std::string> IdsIn(const std::string& path) {
    std::vector<std::string> ids;
    std::istringstream lines(ReadText(path));
    for (std::string line; std::getline(lines, line);) {
        const auto entry = DecodeEntry(line);
        ids.push_back(entry ? std::visit([](const auto& e) { return e.id; }, *entry) : "?");
    }
    return ids;
}

mode_t ModeOf(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

class JournalFileTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString() + "/state/kelvaro";
    const std::string path = folder + "/journal.jsonl";
};

TEST_F(JournalFileTest, CreatesItsFolderAndFileForTheOwnerOnly) {
    const mode_t previous = ::umask(0);  // what the journal asks for, unmasked
    Journal journal(path);
    const std::string id = journal.AppendWrite(Write("aa"));
    ::umask(previous);
    EXPECT_EQ(id, "aa");
    EXPECT_EQ(ModeOf(dir.path().toStdString() + "/state"), 0700u);
    EXPECT_EQ(ModeOf(folder), 0700u);
    EXPECT_EQ(ModeOf(path), 0600u);
}

TEST_F(JournalFileTest, AppendsWholeLinesAndReadsThemBack) {
    Journal journal(path);
    WriteEntry first = Write("");
    first.time.clear();
    first.user.clear();
    first.host.clear();
    const std::string id = journal.AppendWrite(first);
    const std::string other = journal.AppendWrite(Write(""));
    journal.AppendOutcome({id, "", Outcome::Written, std::nullopt, ""});

    EXPECT_THAT(id, ::testing::MatchesRegex("[0-9a-f]{16}"));
    EXPECT_NE(id, other);
    const std::string text = ReadText(path);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
    EXPECT_EQ(text.back(), '\n');

    const Reading reading = journal.Read();
    EXPECT_THAT(reading.warnings, IsEmpty());
    ASSERT_EQ(reading.entries.size(), 3u);
    const auto& written = std::get<WriteEntry>(reading.entries[0]);
    EXPECT_TRUE(ParseUtcTime(written.time)) << written.time;
    EXPECT_FALSE(written.user.empty());
    EXPECT_FALSE(written.host.empty());
    const auto& outcome = std::get<OutcomeEntry>(reading.entries[2]);
    EXPECT_EQ(outcome.id, id);
    EXPECT_TRUE(ParseUtcTime(outcome.time)) << outcome.time;
}

TEST_F(JournalFileTest, AMissingJournalReadsAsEmpty) {
    const Reading reading = Journal(path).Read();
    EXPECT_THAT(reading.entries, IsEmpty());
    EXPECT_THAT(reading.warnings, IsEmpty());
}

TEST_F(JournalFileTest, RefusesASymbolicLinkInPlaceOfTheFile) {
    const std::string target = dir.path().toStdString() + "/elsewhere";
    WriteText(target, "");
    ASSERT_EQ(::mkdir((dir.path().toStdString() + "/state").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    Journal journal(path);

    try {
        journal.AppendWrite(Write("aa"));
        FAIL() << "appended through a symbolic link";
    } catch (const JournalError& error) {
        EXPECT_EQ(error.path, path);
        EXPECT_THAT(error.what(), HasSubstr(path));
        EXPECT_THAT(error.what(), HasSubstr("symbolic link"));
    }
    EXPECT_THROW(journal.Read(), JournalError);
    EXPECT_EQ(ReadText(target), "");
}

struct DamageRow {
    const char* name;
    std::vector<std::string> lines;        // written as they stand; "AA"/"BB" stand for entries
    std::vector<std::string> ids;          // what a reading keeps
    std::vector<std::string> warnings;     // one part of each warning, in order
    std::vector<std::string> afterAppend;  // what a reading keeps once "cc" is appended
};

void PrintTo(const DamageRow& row, std::ostream* out) { *out << row.name; }

class DamagedJournalTest : public JournalFileTest, public ::testing::WithParamInterface<DamageRow> {
protected:
    void SetUp() override {
        Journal(path).AppendWrite(Write("setup"));  // makes the folders
        std::string text;
        for (const std::string& line : GetParam().lines)
            text += line == "AA"   ? EncodeEntry(Write("aa")) + "\n"
                    : line == "BB" ? EncodeEntry(Write("bb")) + "\n"
                                   : line;
        WriteText(path, text);
    }
};

TEST_P(DamagedJournalTest, SkipsTheDamagedLineWithAWarningAndLosesNothingElse) {
    const Reading reading = Journal(path).Read();
    EXPECT_THAT(Ids(reading.entries), ElementsAreArray(GetParam().ids));
    ASSERT_EQ(reading.warnings.size(), GetParam().warnings.size());
    for (std::size_t i = 0; i < reading.warnings.size(); ++i) {
        EXPECT_THAT(reading.warnings[i], HasSubstr(path + ":"));
        EXPECT_THAT(reading.warnings[i], HasSubstr(GetParam().warnings[i]));
    }
}

// After a crash the next append ends the torn line first, so its own entry survives.
TEST_P(DamagedJournalTest, AnAppendAfterTheDamageIsReadBack) {
    Journal(path).AppendWrite(Write("cc"));
    const Reading reading = Journal(path).Read();
    EXPECT_THAT(Ids(reading.entries), ElementsAreArray(GetParam().afterAppend));
}

const std::string TornLine = EncodeEntry(Write("torn")).substr(0, 50);

INSTANTIATE_TEST_SUITE_P(
    Damage, DamagedJournalTest,
    ::testing::Values(
        DamageRow{"TornLastLine",
                  {"AA", "BB", TornLine},
                  {"aa", "bb"},
                  {":3: torn last line"},
                  {"aa", "bb", "cc"}},
        // Only the line end is missing: the next append ends the line, and the entry is back.
        DamageRow{"WholeEntryWithoutItsLineEnd",
                  {"AA", EncodeEntry(Write("bb"))},
                  {"aa"},
                  {":2: torn last line"},
                  {"aa", "bb", "cc"}},
        DamageRow{"BadLineInTheMiddle",
                  {"AA", "this is no entry\n", "BB"},
                  {"aa", "bb"},
                  {":2: not a journal entry (not JSON"},
                  {"aa", "bb", "cc"}},
        DamageRow{"EntryOfAnUnknownType",
                  {R"({"type":"note"})"
                   "\n",
                   "AA"},
                  {"aa"},
                  {":1: not a journal entry (unknown type"},
                  {"aa", "cc"}},
        DamageRow{"BlankLines", {"\n", "AA", "\n"}, {"aa"}, {}, {"aa", "cc"}},
        DamageRow{"Empty", {}, {}, {}, {"cc"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(JournalFileTest, RotatesBeforeALineWouldPassTheLimitAndReadsBothFiles) {
    const std::size_t line = EncodeEntry(Write("e1")).size() + 1;
    Journal journal(path, 2 * line + line / 2);  // room for two lines
    for (const char* id : {"e1", "e2", "e3"}) journal.AppendWrite(Write(id));
    EXPECT_THAT(IdsIn(journal.RotatedPath()), ElementsAre("e1", "e2"));
    EXPECT_THAT(IdsIn(path), ElementsAre("e3"));
    EXPECT_EQ(ModeOf(path), 0600u);

    for (const char* id : {"e4", "e5"}) journal.AppendWrite(Write(id));
    // The older rotated file is replaced: e1 and e2 are gone.
    EXPECT_THAT(IdsIn(journal.RotatedPath()), ElementsAre("e3", "e4"));
    EXPECT_THAT(IdsIn(path), ElementsAre("e5"));
    const Reading reading = journal.Read();
    EXPECT_THAT(Ids(reading.entries), ElementsAre("e3", "e4", "e5"));
    EXPECT_THAT(reading.warnings, IsEmpty());
}

TEST_F(JournalFileTest, ALineLongerThanTheLimitDoesNotRotateAnEmptyFile) {
    Journal journal(path, 10);
    journal.AppendWrite(Write("e1"));
    EXPECT_EQ(::access(journal.RotatedPath().c_str(), F_OK), -1);
    journal.AppendWrite(Write("e2"));
    EXPECT_THAT(IdsIn(journal.RotatedPath()), ElementsAre("e1"));
    EXPECT_THAT(IdsIn(path), ElementsAre("e2"));
}

struct PathRow {
    const char* name;
    const char* stateHome;  // null: unset
    const char* home;       // null: unset
    const char* expected;   // null: refused
};

void PrintTo(const PathRow& row, std::ostream* out) { *out << row.name; }

class DefaultPathTest : public ::testing::TestWithParam<PathRow> {};

TEST_P(DefaultPathTest, FollowsTheBaseDirectoryRules) {
    testing::ScopedEnvironment environment;
    environment.Set("XDG_STATE_HOME", GetParam().stateHome);
    environment.Set("HOME", GetParam().home);
    if (GetParam().expected) {
        EXPECT_EQ(Journal::DefaultPath(), GetParam().expected);
    } else {
        try {
            Journal::DefaultPath();
            FAIL() << "a path without an absolute HOME";
        } catch (const JournalError& error) {
            EXPECT_THAT(error.what(), HasSubstr("HOME "));
            EXPECT_THAT(error.what(), HasSubstr("so there is no folder for the journal"));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Environment, DefaultPathTest,
    ::testing::Values(
        PathRow{"StateHome", "/s", "/h", "/s/kelvaro/journal.jsonl"},
        PathRow{"StateHomeWithoutHome", "/s", nullptr, "/s/kelvaro/journal.jsonl"},
        PathRow{"Home", nullptr, "/h", "/h/.local/state/kelvaro/journal.jsonl"},
        PathRow{"RelativeStateHomeIsIgnored", "rel", "/h", "/h/.local/state/kelvaro/journal.jsonl"},
        PathRow{"EmptyStateHomeIsIgnored", "", "/h", "/h/.local/state/kelvaro/journal.jsonl"},
        PathRow{"NoHome", nullptr, nullptr, nullptr}, PathRow{"EmptyHome", nullptr, "", nullptr},
        // A relative base is no base: the journal would land wherever the program was started.
        PathRow{"RelativeHomeIsRefused", nullptr, "rel", nullptr},
        PathRow{"RelativeHomeUnderARelativeStateHome", "s", "h", nullptr},
        PathRow{"AbsoluteStateHomeOverARelativeHome", "/s", "rel", "/s/kelvaro/journal.jsonl"}),
    [](const auto& info) { return std::string(info.param.name); });

// A one-shot signal between threads; opening it twice is harmless.
class Gate {
public:
    void Open() {
        std::call_once(once_, [this] { promise_.set_value(); });
    }
    void Wait() { future_.wait(); }

private:
    std::once_flag once_;
    std::promise<void> promise_;
    std::shared_future<void> future_ = promise_.get_future().share();
};

struct InterleavingRow {
    const char* name;
    std::optional<AppendStep> pauseA;  // A holds still here while B starts; none: B after A
    int preload;                       // entries in the file before A and B
    bool smallLimit;                   // room for two and a half lines: A's append rotates
    std::vector<std::string> current;  // ids in journal.jsonl afterwards
    std::vector<std::string> rotated;  // ids in journal.jsonl.1
    std::vector<AppendStep> stepsOfB;
};

void PrintTo(const InterleavingRow& row, std::ostream* out) { *out << row.name; }

class InterleavingTest : public JournalFileTest,
                         public ::testing::WithParamInterface<InterleavingRow> {};

// Two Journal objects on one file, as two programs would be: each append opens the file afresh,
// and flock() locks are held per open file, so A's lock stops B within one process too. The
// order is set by A's pause and B's report that it found the lock taken, never by time.
TEST_P(InterleavingTest, LinesStayWholeAndInLockOrder) {
    const InterleavingRow& row = GetParam();
    const std::size_t line = EncodeEntry(Write("aa")).size() + 1;
    const std::uint64_t limit = row.smallLimit ? 2 * line + line / 2 : Journal::DefaultRotateBytes;
    Journal preload(path, limit);
    for (int i = 1; i <= row.preload; ++i) preload.AppendWrite(Write("p" + std::to_string(i)));

    Gate aPaused, releaseA, bContended;
    Journal a(path, limit), b(path, limit);
    a.SetStepHook([&](AppendStep step) {
        if (row.pauseA && step == *row.pauseA) {
            aPaused.Open();
            releaseA.Wait();
        }
    });
    std::vector<AppendStep> stepsOfB;
    b.SetStepHook([&](AppendStep step) {
        stepsOfB.push_back(step);
        if (step == AppendStep::Contended) bContended.Open();
    });
    std::exception_ptr aFailed, bFailed;
    const auto append = [](Journal& journal, const char* id, std::exception_ptr& failed,
                           const std::vector<Gate*>& atEnd) {
        try {
            journal.AppendWrite(Write(id));
        } catch (...) {
            failed = std::current_exception();
        }
        // A writer that ends early (failed, or never stopped by the lock) lets the test go on
        // to its checks instead of waiting for ever.
        for (Gate* gate : atEnd) gate->Open();
    };

    if (row.pauseA) {
        std::thread threadA(append, std::ref(a), "aa", std::ref(aFailed),
                            std::vector<Gate*>{&aPaused});
        aPaused.Wait();
        std::thread threadB(append, std::ref(b), "bb", std::ref(bFailed),
                            std::vector<Gate*>{&bContended});
        bContended.Wait();
        releaseA.Open();
        threadA.join();
        threadB.join();
    } else {
        append(a, "aa", aFailed, {});
        append(b, "bb", bFailed, {});
    }
    ASSERT_FALSE(aFailed);
    ASSERT_FALSE(bFailed);

    EXPECT_THAT(IdsIn(path), ElementsAreArray(row.current));
    EXPECT_THAT(IdsIn(a.RotatedPath()), ElementsAreArray(row.rotated));
    EXPECT_THAT(stepsOfB, ElementsAreArray(row.stepsOfB));
    EXPECT_THAT(Journal(path).Read().warnings, IsEmpty());
}

using Step = AppendStep;

INSTANTIATE_TEST_SUITE_P(
    TwoWriters, InterleavingTest,
    ::testing::Values(InterleavingRow{"OneAfterTheOther",
                                      std::nullopt,
                                      1,
                                      false,
                                      {"p1", "aa", "bb"},
                                      {},
                                      {Step::Locked, Step::Written}},
                      InterleavingRow{"BWaitsWhileAHoldsTheLockBeforeWriting",
                                      Step::Locked,
                                      1,
                                      false,
                                      {"p1", "aa", "bb"},
                                      {},
                                      {Step::Contended, Step::Locked, Step::Written}},
                      InterleavingRow{"BWaitsWhileAsLineIsWrittenButNotSynced",
                                      Step::Written,
                                      0,
                                      false,
                                      {"aa", "bb"},
                                      {},
                                      {Step::Contended, Step::Locked, Step::Written}},
                      // B opened the file that A then rotates away: B finds it renamed once it has
                      // the lock and appends to the new file instead.
                      InterleavingRow{"ARotatesWhileBWaits",
                                      Step::Locked,
                                      2,
                                      true,
                                      {"aa", "bb"},
                                      {"p1", "p2"},
                                      {Step::Contended, Step::Locked, Step::Written}}),
    [](const auto& info) { return std::string(info.param.name); });

// The journal's lock held elsewhere: an append and a read wait for it, and the wait ends when
// the holder lets go, when the time is up (naming the file and the holder) or when a stop is
// asked for; nothing is written unless the lock was had.
class LockWaitTest : public JournalFileTest {
protected:
    void SetUp() override { Journal(path).AppendWrite(Write("before")); }

    // The lock as another program holds it: flock() locks belong to one open file, so a second
    // open in this process contends as a second program would.
    int HoldLock() {
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::flock(fd, LOCK_EX), 0);
        return fd;
    }
};

TEST_F(LockWaitTest, AHolderThatLetsGoIsWaitedFor) {
    int holder = HoldLock();
    Journal journal(path);
    journal.SetLockWait({60'000, {}});
    journal.SetStepHook([&](AppendStep step) {
        if (step == AppendStep::Contended) {
            ::close(holder);
            holder = -1;
        }
    });
    journal.AppendWrite(Write("aa"));
    EXPECT_EQ(holder, -1) << "the append never found the lock taken";
    EXPECT_THAT(IdsIn(path), ElementsAre("before", "aa"));
}

TEST_F(LockWaitTest, AStopEndsTheWaitOfAnAppendAndOfARead) {
    const int holder = HoldLock();
    bool contended = false;
    Journal journal(path);
    journal.SetLockWait({60'000, [&] { return contended; }});
    journal.SetStepHook([&](AppendStep step) { contended |= step == AppendStep::Contended; });
    try {
        journal.AppendWrite(Write("aa"));
        FAIL() << "appended under a held lock";
    } catch (const JournalError& error) {
        EXPECT_EQ(error.path, path);
        EXPECT_THAT(error.what(), HasSubstr("interrupted while waiting for its lock"));
    }
    EXPECT_TRUE(contended);
    // A read takes the lock shared, which the holder's exclusive lock keeps out as well.
    EXPECT_THROW(journal.Read(), JournalError);
    ::close(holder);
    EXPECT_THAT(IdsIn(path), ElementsAre("before"));
}

// A large journal, rotated, with a torn last line: a read lets go of the lock before it parses
// a byte, so that a writer waiting meanwhile goes in at once, and the read still returns every
// entry (lines crossing the read's blocks among them) up to where the journal ended when it
// looked, the writer's entry not among them.
TEST_F(LockWaitTest, AReadReleasesTheLockBeforeItParsesAndMissesNothing) {
    constexpr std::uint64_t RotateBytes = 3 * 1024 * 1024;
    std::vector<std::string> expected{"before"};
    {
        Journal filler(path, RotateBytes);
        std::vector<WriteEntry> batch;
        for (int i = 0; i < 20'000; ++i) {
            WriteEntry w = Write("w" + std::to_string(i));
            w.command = std::string(static_cast<std::size_t>(i % 97), 'x');  // lines of all lengths
            batch.push_back(w);
            expected.push_back(w.id);
            if (batch.size() == 1000) filler.AppendWrites(std::exchange(batch, {}));
        }
    }
    ASSERT_EQ(::access((path + ".1").c_str(), F_OK), 0) << "the journal has rotated";
    std::ofstream(path, std::ios::binary | std::ios::app) << R"({"kind":"write","id":"to)";

    Journal reader(path, RotateBytes);
    bool appended = false;
    reader.SetReadHook([&](ReadStep step) {
        ASSERT_EQ(step, ReadStep::Released);
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // Taken at once or not at all: the read holds no lock of any kind now.
        EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << "the read still holds the lock";
        ::close(fd);
        Journal writer(path, RotateBytes);
        writer.SetLockWait({0, {}});
        writer.AppendWrite(Write("meanwhile"));
        appended = true;
    });
    const Reading reading = reader.Read();

    EXPECT_TRUE(appended);
    const std::vector<std::string> ids = Ids(reading.entries);
    // Everything before the last rotation is in journal.jsonl.1 and journal.jsonl; what the first
    // rotation put away is gone, as rotation means.
    ASSERT_FALSE(ids.empty());
    const auto first = std::find(expected.begin(), expected.end(), ids.front());
    ASSERT_NE(first, expected.end());
    EXPECT_EQ(ids, std::vector<std::string>(first, expected.end()));
    EXPECT_GT(ids.size(), 5'000u) << "more than one block of the read";
    ASSERT_EQ(reading.warnings.size(), 1u);
    EXPECT_THAT(reading.warnings[0], HasSubstr("torn last line"));
    EXPECT_THAT(reading.warnings[0], HasSubstr(path + ":"));
    EXPECT_THAT(Ids(Journal(path, RotateBytes).Read().entries), ::testing::Contains("meanwhile"));
}

// Another process holds the lock and does not let go: the wait ends at its limit with a
// message that names the journal and the holder.
TEST_F(LockWaitTest, AHolderThatNeverLetsGoIsNamedWhenTheWaitRunsOut) {
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = ::open(path.c_str(), O_RDWR);
        char byte = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
        (void)!::write(ready[1], &byte, 1);
        (void)!::read(release[0], &byte, 1);
        ::_exit(0);
    }
    char locked = 0;
    ASSERT_EQ(::read(ready[0], &locked, 1), 1);
    ASSERT_EQ(locked, 'y');

    Journal journal(path);
    journal.SetLockWait({100, {}});
    std::string message;
    try {
        journal.AppendWrite(Write("aa"));
    } catch (const JournalError& error) {
        message = error.what();
    }
    ASSERT_EQ(::write(release[1], "x", 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    for (const int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);

    EXPECT_THAT(message, HasSubstr("journal " + path + ": is locked by another program (pid " +
                                   std::to_string(child)));
    EXPECT_THAT(message, HasSubstr("was not freed within 1 s"));
    EXPECT_THAT(IdsIn(path), ElementsAre("before"));
}

// What may stand where the journal's folder or file belongs. Each is refused, by an append and
// by a read alike, at once (a FIFO is never waited on), with a message that names the fix, and
// nothing is written anywhere.
struct StandInRow {
    const char* name;
    // Puts the thing in place; false when this machine cannot (not root, for another owner).
    bool (*make)(const std::string& folder, const std::string& path, const std::string& other);
    const char* refusal;  // part of the message; "{folder}" and "{path}" stand for those
    bool appendToo;       // an append opens it as well as a read
};

void PrintTo(const StandInRow& row, std::ostream* out) { *out << row.name; }

bool MakeFolder(const std::string& folder, mode_t mode) {
    return ::mkdir(folder.c_str(), 0700) == 0 && ::chmod(folder.c_str(), mode) == 0;
}
bool MakeFile(const std::string& path, mode_t mode) {
    WriteText(path, "");
    return ::chmod(path.c_str(), mode) == 0;
}

class StandInTest : public JournalFileTest, public ::testing::WithParamInterface<StandInRow> {
protected:
    const std::string other = dir.path().toStdString() + "/other";
    std::string Expected(std::string text) const {
        for (const auto& [key, value] :
             {std::pair<std::string, std::string>{"{folder}", folder}, {"{path}", path}})
            for (std::size_t at; (at = text.find(key)) != std::string::npos;)
                text.replace(at, key.size(), value);
        return text;
    }
};

TEST_P(StandInTest, IsRefusedWithTheFixAndNothingIsWritten) {
    ASSERT_EQ(::mkdir((dir.path().toStdString() + "/state").c_str(), 0700), 0);
    if (!GetParam().make(folder, path, other)) GTEST_SKIP() << "cannot set this up here";
    Journal journal(path);
    journal.SetLockWait({1000, {}});
    if (GetParam().appendToo) {
        try {
            journal.AppendWrite(Write("aa"));
            FAIL() << "appended";
        } catch (const JournalError& error) {
            EXPECT_EQ(error.path, path);
            EXPECT_THAT(error.what(), HasSubstr(Expected(GetParam().refusal)));
        }
    }
    try {
        journal.Read();
        FAIL() << "read";
    } catch (const JournalError& error) {
        EXPECT_THAT(error.what(), HasSubstr(Expected(GetParam().refusal)));
    }
    struct stat status {};
    if (::stat(other.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
        EXPECT_EQ(ReadText(other), "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, StandInTest,
    ::testing::Values(
        StandInRow{"FifoInPlaceOfTheJournal",
                   [](const std::string& f, const std::string& p, const std::string&) {
                       return MakeFolder(f, 0700) && ::mkfifo(p.c_str(), 0600) == 0;
                   },
                   "journal {path}: is not a regular file", true},
        StandInRow{"FifoInPlaceOfTheRotatedJournal",
                   [](const std::string& f, const std::string& p, const std::string&) {
                       return MakeFolder(f, 0700) && ::mkfifo((p + ".1").c_str(), 0600) == 0;
                   },
                   ".1: is not a regular file", false},
        StandInRow{"SymbolicLinkInPlaceOfTheJournal",
                   [](const std::string& f, const std::string& p, const std::string& o) {
                       return MakeFolder(f, 0700) && MakeFile(o, 0600) &&
                              ::symlink(o.c_str(), p.c_str()) == 0;
                   },
                   "is a symbolic link", true},
        StandInRow{"SymbolicLinkInPlaceOfTheFolder",
                   [](const std::string& f, const std::string&, const std::string& o) {
                       return MakeFolder(o, 0700) && ::symlink(o.c_str(), f.c_str()) == 0;
                   },
                   "its folder {folder} is a symbolic link", true},
        StandInRow{"AFileInPlaceOfTheFolder",
                   [](const std::string& f, const std::string&, const std::string&) {
                       return MakeFile(f, 0600);
                   },
                   "{folder}", true},
        StandInRow{"AJournalWithASecondName",
                   [](const std::string& f, const std::string& p, const std::string& o) {
                       return MakeFolder(f, 0700) && MakeFile(p, 0600) &&
                              ::link(p.c_str(), o.c_str()) == 0;
                   },
                   "has 2 links", true},
        StandInRow{"AJournalOthersCanWrite",
                   [](const std::string& f, const std::string& p, const std::string&) {
                       return MakeFolder(f, 0700) && MakeFile(p, 0666);
                   },
                   "can be written by others; make it the owner's alone: chmod 600 {path}", true},
        StandInRow{"AFolderOthersCanWrite",
                   [](const std::string& f, const std::string&, const std::string&) {
                       return MakeFolder(f, 0777);
                   },
                   "its folder {folder} can be written by others; make it the owner's alone: "
                   "chmod 700 {folder}",
                   true},
        StandInRow{"AJournalOfAnotherUser",
                   [](const std::string& f, const std::string& p, const std::string&) {
                       return MakeFolder(f, 0700) && MakeFile(p, 0600) &&
                              ::chown(p.c_str(), ::geteuid() + 4242, ::getegid()) == 0;
                   },
                   "belongs to uid", true},
        StandInRow{"AFolderOfAnotherUser",
                   [](const std::string& f, const std::string&, const std::string&) {
                       return MakeFolder(f, 0700) &&
                              ::chown(f.c_str(), ::geteuid() + 4242, ::getegid()) == 0;
                   },
                   "its folder {folder} belongs to uid", true}),
    [](const auto& info) { return std::string(info.param.name); });

// The completion cache: what stands in place of its files is never followed, never waited on,
// and never written through; its folder is made for the owner alone whatever the umask.
struct CacheRow {
    const char* name;
    // Puts the thing in place in the cache folder `c` (made 0700 beforehand when `folderFirst`).
    void (*make)(const std::string& c, const std::string& other);
    bool folderFirst;
    bool write;       // a search's MACs are written before the read
    bool remembered;  // the MAC written now reads back
};

void PrintTo(const CacheRow& row, std::ostream* out) { *out << row.name; }

class CacheStandInTest : public ::testing::TestWithParam<CacheRow> {
protected:
    QTemporaryDir dir;
    const std::string cache = dir.path().toStdString() + "/cache/kelvaro";
    const std::string other = dir.path().toStdString() + "/other";
};

TEST_P(CacheStandInTest, IsNeitherFollowedNorWaitedOn) {
    testing::ScopedEnvironment environment;
    environment.Set("XDG_CACHE_HOME", (dir.path().toStdString() + "/cache").c_str());
    WriteText(other, "00:1A:2B:3C:4D:01\n");
    ASSERT_EQ(::chmod(other.c_str(), 0644), 0);
    if (GetParam().folderFirst) {
        ASSERT_EQ(::mkdir((dir.path().toStdString() + "/cache").c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(cache.c_str(), 0700), 0);
    }
    GetParam().make(cache, other);

    DeviceRow row;
    row.record[field::MacAddress] = 0x00;
    row.record[field::MacAddress + 1] = 0x1A;
    row.record[field::MacAddress + 5] = 0x77;
    const mode_t previous = ::umask(0);
    if (GetParam().write) cli::RememberMacs({row});
    ::umask(previous);
    const std::vector<std::string> macs = cli::RememberedMacs();

    struct stat status {};
    ASSERT_EQ(::lstat(other.c_str(), &status), 0);
    if (S_ISDIR(status.st_mode)) {
        EXPECT_EQ(::access((other + "/macs").c_str(), F_OK), -1) << "wrote through the link";
        EXPECT_EQ(::access((other + "/macs.new").c_str(), F_OK), -1);
    } else {
        EXPECT_EQ(ReadText(other), "00:1A:2B:3C:4D:01\n");
        EXPECT_EQ(ModeOf(other), 0644u);
    }
    if (GetParam().remembered) {
        EXPECT_THAT(macs, ElementsAre("00:1A:00:00:00:77"));
        EXPECT_EQ(ModeOf(cache), 0700u);
        EXPECT_EQ(ModeOf(cache + "/macs"), 0600u);
    } else {
        EXPECT_THAT(macs, IsEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, CacheStandInTest,
    ::testing::Values(CacheRow{"NothingYetUnderUmaskZero",
                               [](const std::string&, const std::string&) {}, false, true, true},
                      CacheRow{"SymbolicLinkInPlaceOfTheNewFile",
                               [](const std::string& c, const std::string& o) {
                                   ASSERT_EQ(::symlink(o.c_str(), (c + "/macs.new").c_str()), 0);
                               },
                               true, true, true},
                      CacheRow{"SymbolicLinkInPlaceOfTheFile",
                               [](const std::string& c, const std::string& o) {
                                   ASSERT_EQ(::symlink(o.c_str(), (c + "/macs").c_str()), 0);
                               },
                               true, false, false},
                      CacheRow{"SymbolicLinkInPlaceOfTheFileIsReplaced",
                               [](const std::string& c, const std::string& o) {
                                   ASSERT_EQ(::symlink(o.c_str(), (c + "/macs").c_str()), 0);
                               },
                               true, true, true},
                      CacheRow{"FifoInPlaceOfTheFile",
                               [](const std::string& c, const std::string&) {
                                   ASSERT_EQ(::mkfifo((c + "/macs").c_str(), 0600), 0);
                               },
                               true, false, false},
                      CacheRow{"SymbolicLinkInPlaceOfTheFolder",
                               [](const std::string& c, const std::string& o) {
                                   ::rmdir(c.c_str());
                                   ASSERT_EQ(::unlink(o.c_str()), 0);
                                   ASSERT_EQ(::mkdir(o.c_str(), 0700), 0);
                                   ASSERT_EQ(::symlink(o.c_str(), c.c_str()), 0);
                               },
                               true, true, false},
                      CacheRow{"AFolderOthersCanWrite",
                               [](const std::string& c, const std::string&) {
                                   ASSERT_EQ(::chmod(c.c_str(), 0777), 0);
                               },
                               true, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvaro::journal
