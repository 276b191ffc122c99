// kelvaro-cli watch: one search a second, and a line for each device that appears, changes or
// disappears, until SIGINT or SIGTERM. It sends nothing but Search requests.

#include <QDateTime>
#include <algorithm>
#include <cstdint>
#include <ctime>

#include "CommandTable.h"
#include "Exception.h"
#include "Watch.h"

namespace kelvaro::cli {
namespace {

constexpr std::int64_t SearchIntervalMs = 1000;
// How often a wait between searches looks whether it was interrupted.
constexpr std::int64_t WaitSliceMs = 50;

struct WatchCommandOptions {
    SearchOptions search;
    OutputOptions output;
    NarrationOptions narration;
};

WatchCommandOptions Declare(Command& command) {
    WatchCommandOptions o;
    o.search.Declare(command);
    o.output.Declare(command, {Format::Table, Format::Jsonl}, false);
    o.narration.Declare(command);
    return o;
}

void Describe(Command& command) { Declare(command); }

// The search the watch repeats, the one every command runs.
SearchOutcome WatchSearch(Platform& platform, int listenMs,
                          const std::vector<std::string>& interfaces) {
    RowSearch search;
    search.listenMs = listenMs;
    search.interfaces = interfaces;
    search.deviceMacsOnly = true;
    search.stopRequested = InterruptGuard::Requested;
    return SearchRows(platform, search);
}

// Until a second after the last search began, or an interrupt.
void WaitForNextSearch(Platform& platform, std::int64_t startedMs) {
    const std::int64_t left = startedMs + SearchIntervalMs - platform.clock.NowMs();
    for (std::int64_t waited = 0; waited < left && !InterruptGuard::Requested();
         waited += WaitSliceMs) {
        const timespec slice{0,
                             static_cast<long>(std::min(WaitSliceMs, left - waited)) * 1'000'000};
        nanosleep(&slice, nullptr);
    }
}

// A person reads the local time of day; a program gets UTC with milliseconds.
std::string EventTime(Format format) {
    const QDateTime now = QDateTime::currentDateTime();
    if (format == Format::Jsonl) return now.toUTC().toString(Qt::ISODateWithMs).toStdString();
    return now.toString(QStringLiteral("HH:mm:ss")).toStdString();
}

int Run(Command& command, Platform& platform, const QStringList& arguments) {
    const WatchCommandOptions o = Declare(command);
    if (!command.Parse(arguments)) return ExitSuccess;
    command.Positionals(0);
    o.narration.Apply(command);
    const int listenMs = o.search.ListenMs(command);
    const Format format = o.output.Chosen(command);
    const std::vector<std::string> interfaces = o.search.Interfaces(command, platform);

    InterruptGuard interrupts;
    command.Progress("watching, one search a second; Ctrl-C ends it");
    WatchState state;
    bool first = true;
    std::string lastTrouble;
    std::size_t lastPassedOver = 0;
    while (!InterruptGuard::Requested()) {
        const std::int64_t started = platform.clock.NowMs();
        SearchOutcome found;
        std::string trouble;
        // The first search fails as every command's search does; a later one that fails (the
        // port taken by a set run beside the watch, an interface gone) loses its round only.
        try {
            found = WatchSearch(platform, listenMs, interfaces);
        } catch (const Exception& error) {
            if (first) throw;
            trouble = error.Message();
        }
        if (trouble.empty() && found.sent == 0) {
            if (first) throw SearchNotSentFailure(platform);
            trouble = SearchNotSentText;
        }
        first = false;
        if (found.dropped > 0) trouble = DroppedRepliesText(found.dropped);
        // Replies from no device cost the round nothing; said again only when their count moves.
        if (found.passedOver > 0 && found.passedOver != lastPassedOver)
            command.Warning(PassedOverText(found.passedOver));
        lastPassedOver = found.passedOver;
        if (!trouble.empty() && trouble.back() == '.') trouble.pop_back();
        if (!trouble.empty() && trouble != lastTrouble)
            command.Warning(trouble + "; no device counts as missing from this search");
        lastTrouble = trouble;

        WatchStep step = NextWatchStep(state, found.rows, trouble.empty());
        state = std::move(step.state);
        if (!step.events.empty()) {
            const std::string time = EventTime(format);
            std::string text;
            for (const WatchEvent& event : step.events)
                text +=
                    format == Format::Jsonl
                        ? JsonObject(Versioned(shape::WatchEvent, WatchEventRecord(event, time))) +
                              "\n"
                        : FitLine(Shown(command.Out(),
                                        WatchEventLine(event, time,
                                                       ChangeArrow(command.Out(),
                                                                   command.Out().outIsTerminal))),
                                  OutFit(command.Out()).width, OutFit(command.Out()).mark) +
                              "\n";
            command.Out().out << text << std::flush;
        }
        WaitForNextSearch(platform, started);
    }
    return InterruptGuard::ExitStatus();
}

}  // namespace

const CommandSpec WatchCommand = {
    "watch",
    "report devices as they appear, change and disappear, until stopped",
    "",
    "  kelvaro-cli watch\n"
    "  kelvaro-cli watch --interface eth1 --format jsonl >> devices.jsonl\n",
    Describe,
    Run};

}  // namespace kelvaro::cli
