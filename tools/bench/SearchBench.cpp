// kelvaro-bench-search [--runs N] [--interface NAME]...
//
// Runs the search core over the system's sockets N times (default 1), one search after the
// other, and reports each on one line: its wall time from the start of the call to its end
// (socket set-up included), the CPU this thread used in it (user and system, from getrusage),
// the Founded replies it passed on, how many of them the window would list (its 128 slots) and
// how many distinct (sender, MAC address) pairs they came from. Send-only use inside the lab.
//
// Output per run: run=… wall_ms=… cpu_us=… user_us=… sys_us=… founded=… listed=… distinct=…
// interfaces=…

#include <sys/resource.h>
#include <time.h>

#include <QCommandLineParser>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>

#include "DeviceSearch.h"
#include "Exception.h"
#include "SocketLibraryUse.h"

namespace {

double NowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

struct Cpu {
    long long userUs, systemUs;
};

Cpu ThreadCpu() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return {usage.ru_utime.tv_sec * 1'000'000LL + usage.ru_utime.tv_usec,
            usage.ru_stime.tv_sec * 1'000'000LL + usage.ru_stime.tv_usec};
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kelvaro;
    QCommandLineParser parser;
    const QCommandLineOption runsOption("runs", "Searches to time (default 1).", "N");
    const QCommandLineOption interfaceOption("interface", "Search through NAME only.", "NAME");
    parser.addOptions({runsOption, interfaceOption});
    QStringList arguments;
    for (int at = 0; at < argc; ++at) arguments.push_back(QString::fromLocal8Bit(argv[at]));
    bool runsOk = true;
    const bool parsed = parser.parse(arguments);
    const int runs = parser.isSet(runsOption) ? parser.value(runsOption).toInt(&runsOk) : 1;
    if (!parsed || !runsOk || runs < 1 || !parser.positionalArguments().isEmpty()) {
        if (!parsed) std::fprintf(stderr, "%s\n", qPrintable(parser.errorText()));
        std::fprintf(stderr, "Usage: kelvaro-bench-search [--runs N] [--interface NAME]...\n");
        return 2;
    }
    SearchSettings settings;
    for (const QString& name : parser.values(interfaceOption))
        settings.interfaces.push_back(name.toStdString());

    Platform& platform = SystemPlatform();
    for (int run = 1; run <= runs; ++run) {
        int founded = 0;
        std::set<std::pair<std::string, std::string>> senders;
        SearchRun result;
        const double started = NowMs();
        const Cpu before = ThreadCpu();
        try {
            SocketLibraryUse use(platform.sockets);
            result = SearchDevices(platform, settings, [&](const FoundedReply& reply) {
                ++founded;
                const std::uint8_t* mac = reply.data + field::MacAddress;
                const bool hasMac = reply.size >= field::MacAddress + 6;
                const auto& from = reply.arrival.from.address;
                senders.emplace(std::to_string(from[0]) + "." + std::to_string(from[1]) + "." +
                                    std::to_string(from[2]) + "." + std::to_string(from[3]),
                                hasMac ? std::string(mac, mac + 6) : std::string());
            });
        } catch (const Exception& error) {
            std::fprintf(stderr, "kelvaro-bench-search: %s\n", error.Message().c_str());
            return 1;
        }
        const Cpu after = ThreadCpu();
        const long long user = after.userUs - before.userUs;
        const long long system = after.systemUs - before.systemUs;
        const double wall = NowMs() - started;
        const int slots = static_cast<int>(DeviceSlots);
        const int listed = founded < slots ? founded : slots;
        std::printf(
            "run=%d wall_ms=%.1f cpu_us=%lld user_us=%lld sys_us=%lld founded=%d listed=%d "
            "distinct=%zu interfaces=%zu\n",
            run, wall, user + system, user, system, founded, listed, senders.size(),
            result.interfaces.size());
        std::fflush(stdout);
    }
    return 0;
}
