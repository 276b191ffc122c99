// The question before a write and the progress line, on a console of string streams that says
// which of its streams are terminals.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "CommandSupport.h"
#include "FakePlatform.h"

namespace kelvaro::cli {
namespace {

// Members are built in declaration order, so in, out and err exist before console takes them.
struct Streams {
    std::istringstream in;
    std::ostringstream out;
    std::ostringstream err;
    Console console;

    Streams(const std::string& input, bool inTerminal, bool outTerminal, bool errTerminal)
        : in(input), console{out, err, errTerminal, outTerminal, errTerminal} {
        console.in = &in;
        console.inIsTerminal = inTerminal;
    }
    // Reading up to a NUL, which no input here holds, returns everything Confirm left unread.
    std::string Unread() {
        std::string rest;
        std::getline(in, rest, '\0');
        return rest;
    }
};

struct AnswerCase {
    const char* name;
    const char* input;
    bool yes;
};

// PrintTo makes gtest name a failing row by its name rather than dump its bytes.
void PrintTo(const AnswerCase& row, std::ostream* out) { *out << row.name; }

class ConfirmAnswerTest : public ::testing::TestWithParam<AnswerCase> {};

// The question gets " [y/N] " appended and goes to stderr alone; Confirm reads exactly one line
// and leaves "next" in the stream.
TEST_P(ConfirmAnswerTest, AsksOnStderrAndReadsOneLine) {
    Streams s(GetParam().input, true, true, true);
    EXPECT_EQ(Confirm(s.console, "Write 20 devices?"), GetParam().yes);
    const std::string asked = "Write 20 devices? [y/N] ";
    EXPECT_EQ(s.err.str(), asked);
    EXPECT_EQ(s.out.str(), "");
    EXPECT_EQ(s.Unread(), "next\n") << "one line only is read";
}

// Spaces and a carriage return around the answer are dropped and case is ignored; only y and yes
// mean yes, while an empty line, "yess" or a word of another language mean no.
INSTANTIATE_TEST_SUITE_P(
    Answers, ConfirmAnswerTest,
    ::testing::Values(AnswerCase{"Y", "y\nnext\n", true}, AnswerCase{"Yes", "yes\nnext\n", true},
                      AnswerCase{"YesInCapitals", "YES\nnext\n", true},
                      AnswerCase{"YesWithSpacesAndCr", "  Yes \r\nnext\n", true},
                      AnswerCase{"No", "n\nnext\n", false},
                      AnswerCase{"EmptyLineIsNo", "\nnext\n", false},
                      AnswerCase{"AnythingElseIsNo", "yess\nnext\n", false},
                      AnswerCase{"OtherLanguageIsNo", "ja\nnext\n", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The end of input ends the prompt's line too.
TEST(ConfirmTest, EndOfInputIsNoAndEndsTheLine) {
    Streams s("", true, true, true);
    EXPECT_FALSE(Confirm(s.console, "Write 2 devices?"));
    EXPECT_EQ(s.err.str(), "Write 2 devices? [y/N] \n");
}

// Confirm says yes without asking when stdin is no terminal, when neither stdout nor stderr is
// one, or when there is no input stream; in the piped case the "n" stays unread, so nothing was
// read.
TEST(ConfirmTest, WithoutAPersonAtStdinItProceedsWithoutAsking) {
    Streams piped("n\n", false, true, true);
    EXPECT_TRUE(Confirm(piped.console, "Write 20 devices?"));
    EXPECT_EQ(piped.err.str() + piped.out.str(), "");
    EXPECT_EQ(piped.Unread(), "n\n");
    // A terminal at stdin, but the question could be seen nowhere: it is not asked.
    Streams unseen("n\n", true, false, false);
    EXPECT_TRUE(Confirm(unseen.console, "Write 20 devices?"));
    EXPECT_EQ(unseen.err.str() + unseen.out.str(), "");
    Streams none("", true, true, true);
    none.console.in = nullptr;
    EXPECT_TRUE(Confirm(none.console, "Write 20 devices?"));
}

// The question goes where a person can see it: to stdout when only stdout is a terminal.
TEST(ConfirmTest, AsksOnStdoutWhenOnlyStdoutIsATerminal) {
    Streams s("y\n", true, true, false);
    EXPECT_TRUE(Confirm(s.console, "Write 3 devices?"));
    EXPECT_EQ(s.out.str(), "Write 3 devices? [y/N] ");
    EXPECT_EQ(s.err.str(), "");
}

TEST(ConfirmTest, AQuestionCannotDriveTheTerminal) {
    Streams s("n\n", true, true, true);
    EXPECT_FALSE(Confirm(s.console, "Write \x1b[2J?"));
    // The escape byte becomes '?', so the question cannot carry a terminal control sequence.
    EXPECT_EQ(s.err.str(), "Write ?[2J? [y/N] ");
}

// A command to hang options and narration on.
void DescribeNothing(Command&) {}
int RunNothing(Command&, Platform&, const QStringList&) { return 0; }
const CommandSpec Probe = {"probe", "do nothing", "", "", DescribeNothing, RunNothing};

// -y makes Confirmed true without printing the question; without it the question is asked and the
// waiting "n" declines. The long --yes holds even with empty input, which would otherwise mean no.
TEST(ConfirmTest, YesAnswersForScripts) {
    for (const bool given : {true, false}) {
        Streams s("n\n", true, true, true);
        Command command(Probe, s.console);
        ConfirmOptions options;
        options.Declare(command);
        ASSERT_TRUE(command.Parse(given ? QStringList{"-y"} : QStringList{}));
        EXPECT_EQ(options.Confirmed(command, "Write 20 devices?"), given);
        EXPECT_EQ(s.err.str(), given ? "" : "Write 20 devices? [y/N] ");
    }
    Streams s("", true, true, true);
    Command command(Probe, s.console);
    ConfirmOptions options;
    options.Declare(command);
    EXPECT_TRUE(command.Parse({"--yes"}));
    EXPECT_TRUE(options.Confirmed(command, "Write 20 devices?"));
}

// Each redraw starts with a carriage return and ends by erasing to the end of the line, so a
// shorter text leaves nothing of a longer one behind. The second Done adds no second newline.
TEST(ProgressLineTest, OnATerminalItIsRedrawnInPlaceAndEndedOnce) {
    Streams s("", false, true, true);
    Command command(Probe, s.console);
    {
        ProgressLine line(command);
        command.Progress("1/3 written");
        command.Progress("2/3 written, 1 verified");
        line.Done();
        line.Done();
    }
    EXPECT_EQ(s.err.str(),
              "\rkelvaro-cli: 1/3 written\x1b[K"
              "\rkelvaro-cli: 2/3 written, 1 verified\x1b[K\n");
    // Done, the command narrates in lines again.
    command.Progress("searching for 1000 ms");
    // After Done, Progress writes a whole line ending in "..."; the search starts before the final
    // newline to find the previous one, leaving only the last line.
    EXPECT_EQ(s.err.str().substr(s.err.str().rfind('\n', s.err.str().size() - 2) + 1),
              "kelvaro-cli: searching for 1000 ms...\n");
}

// A warning first clears the line, prints on a line of its own, then redraws the last progress
// text; Above does the same around the callback's output to stdout. The escape in the warning
// becomes '?'.
TEST(ProgressLineTest, WarningsAndResultsGoAboveTheLine) {
    Streams s("", false, true, true);
    Command command(Probe, s.console);
    {
        ProgressLine line(command);
        command.Progress("1/2 written");
        command.Warning("device \x1b[31m took long");
        command.Above([&] { s.out << "row 1\n"; });
        command.Progress("2/2 written");
    }  // ended when it goes out of scope, also when a failure unwinds it
    EXPECT_EQ(s.err.str(),
              "\rkelvaro-cli: 1/2 written\x1b[K"
              "\r\x1b[Kkelvaro-cli: warning: device ?[31m took long\n"
              "\rkelvaro-cli: 1/2 written\x1b[K"
              "\r\x1b[K"
              "\rkelvaro-cli: 1/2 written\x1b[K"
              "\rkelvaro-cli: 2/2 written\x1b[K\n");
    EXPECT_EQ(s.out.str(), "row 1\n");
}

// The 23 columns are "kelvaro-cli: ", 13 characters, plus 10 of the text; the BEL byte became '?'
// and still counts as one column.
TEST(ProgressLineTest, ALineIsCutToTheTerminalsWidthAndCleaned) {
    Streams s("", false, true, true);
    s.console.columns = 24;
    Command command(Probe, s.console);
    ProgressLine line(command);
    line.Show("10/20 w\x07ritten, 9 verified");
    line.Done();
    // 23 characters: the last column stays free, so that the terminal does not wrap.
    EXPECT_EQ(s.err.str(), "\rkelvaro-cli: 10/20 w?ri\x1b[K\n");
}

// Off a terminal, progress is silent unless verbose, and then it prints plain lines with no
// carriage return or erasing, warnings among them in order. quiet silences it even on a terminal.
TEST(ProgressLineTest, WithoutATerminalItPrintsPlainLinesAsProgressDoes) {
    {
        Streams s("", false, false, false);
        Command command(Probe, s.console);
        ProgressLine line(command);
        command.Progress("1/2 written");
        line.Done();
        EXPECT_EQ(s.err.str(), "") << "progress is for a terminal, or --verbose";
    }
    {
        Streams s("", false, false, false);
        Command command(Probe, s.console);
        command.verbose = true;
        ProgressLine line(command);
        command.Progress("1/2 written");
        command.Warning("slow");
        command.Progress("2/2 written");
        line.Done();
        EXPECT_EQ(s.err.str(),
                  "kelvaro-cli: 1/2 written\nkelvaro-cli: warning: slow\n"
                  "kelvaro-cli: 2/2 written\n");
    }
    {
        Streams s("", false, true, true);
        Command command(Probe, s.console);
        command.quiet = true;
        ProgressLine line(command);
        command.Progress("1/2 written");
        line.Done();
        EXPECT_EQ(s.err.str(), "");
    }
}

}  // namespace
}  // namespace kelvaro::cli
