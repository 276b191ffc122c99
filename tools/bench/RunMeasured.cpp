// kelvaro-bench-run [--map [--close]] [--quiet] [--phases FILE] [--timeout S] -- COMMAND [ARGS...]
//
// Starts COMMAND and reports, on one line, what it cost: the wall time from the start to its
// end, the CPU it used (user and system) and its peak resident memory, from wait4(). With
// --map it also reports the time from the start until the server mapped the program's first
// top-level window; the wait is for the MapNotify event itself (the root window's substructure
// is watched before the program starts), never a poll. --close then asks that window to close,
// as a window manager's close box does, so that the program ends through its own close path.
// --quiet sends COMMAND's output to /dev/null, leaving this program's line alone on stdout.
// --phases FILE hands COMMAND KELVARO_PHASES=FILE, where the program writes one line
// "NAME NANOSECONDS" (CLOCK_MONOTONIC) as it passes each step of its start; the line then adds
// phase_NAME=MS for each, the time from the step before (the first: from the start here).
//
// Output: wall_ms=… map_ms=… user_ms=… sys_ms=… maxrss_kb=… status=…
// (map_ms=-1 without --map or when no window was mapped). Exit status 0 when COMMAND ran and
// ended with 0, else 1.

// clang-format off
// Qt before Xlib: Xlib's macros (Bool, Status) break Qt's headers that come after them.
#include <QCommandLineParser>
#include <QStringList>
#include <X11/Xlib.h>
// clang-format on
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

double NowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double Ms(const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
}

// A window that vanished between its map and the close request is no failure here.
int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }

void AskToClose(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

// The steps the program wrote, each as the time since the step before, in milliseconds.
std::string PhaseFields(const char* path, double startMs) {
    std::FILE* file = std::fopen(path, "r");
    if (file == nullptr) return {};
    std::string fields;
    char name[64];
    long long nanoseconds = 0;
    double previous = startMs;
    while (std::fscanf(file, "%63s %lld", name, &nanoseconds) == 2) {
        const double at = static_cast<double>(nanoseconds) / 1e6;
        char field[128];
        std::snprintf(field, sizeof field, " phase_%s=%.2f", name, at - previous);
        fields += field;
        previous = at;
    }
    std::fclose(file);
    return fields;
}

int Usage() {
    std::fprintf(stderr,
                 "Usage: kelvaro-bench-run [--map [--close]] [--quiet] [--phases FILE] "
                 "[--timeout S] -- COMMAND [ARGS...]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    QCommandLineParser parser;
    const QCommandLineOption mapOption("map");
    const QCommandLineOption closeOption("close");
    const QCommandLineOption quietOption("quiet");
    const QCommandLineOption timeoutOption("timeout", "", "S");
    const QCommandLineOption phasesOption("phases", "", "FILE");
    parser.addOptions({mapOption, closeOption, quietOption, timeoutOption, phasesOption});
    // COMMAND and its own options follow "--" untouched.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    QStringList arguments;
    for (int at = 0; at < argc; ++at) arguments.push_back(QString::fromLocal8Bit(argv[at]));
    if (!parser.parse(arguments)) {
        std::fprintf(stderr, "kelvaro-bench-run: %s\n", qPrintable(parser.errorText()));
        return Usage();
    }
    const bool watchMap = parser.isSet(mapOption);
    const bool closeWindow = parser.isSet(closeOption);
    const bool quiet = parser.isSet(quietOption);
    const QByteArray phasesPath = parser.value(phasesOption).toLocal8Bit();
    const char* phases = parser.isSet(phasesOption) ? phasesPath.constData() : nullptr;
    bool timeoutOk = true;
    const int timeoutS =
        parser.isSet(timeoutOption) ? parser.value(timeoutOption).toInt(&timeoutOk) : 60;
    // The command is the tail of argv: the parser reads nothing after its first word.
    const int at = argc - static_cast<int>(parser.positionalArguments().size());
    if (at >= argc || std::strcmp(argv[at - 1], "--") != 0 || !timeoutOk || timeoutS <= 0)
        return Usage();

    Display* display = nullptr;
    if (watchMap) {
        display = XOpenDisplay(nullptr);
        if (display == nullptr) {
            std::fprintf(stderr, "kelvaro-bench-run: cannot open the display\n");
            return 1;
        }
        XSetErrorHandler(IgnoreXErrors);
        XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
        XSync(display, False);  // watched before the program exists
    }

    if (phases != nullptr) {
        std::remove(phases);  // a file left by an earlier run would read as this run's steps
        setenv("KELVARO_PHASES", phases, 1);
    }
    const double start = NowMs();
    const pid_t child = fork();
    if (child < 0) {
        std::perror("kelvaro-bench-run: fork");
        return 1;
    }
    if (child == 0) {
        if (display != nullptr) ::close(ConnectionNumber(display));
        if (quiet) {
            const int null = open("/dev/null", O_WRONLY);
            if (null >= 0) {
                dup2(null, STDOUT_FILENO);
                dup2(null, STDERR_FILENO);
            }
        }
        execvp(argv[at], argv + at);
        std::fprintf(stderr, "kelvaro-bench-run: cannot start %s: %s\n", argv[at],
                     std::strerror(errno));
        _exit(127);
    }

    // The child's end and the X connection are both file descriptors: one poll waits for either.
    const int childFd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    double mappedAt = -1;
    bool ended = false;
    const double deadline = start + timeoutS * 1e3;
    while (display != nullptr && mappedAt < 0 && !ended) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && !event.xmap.override_redirect && mappedAt < 0) {
                mappedAt = NowMs();
                if (closeWindow) AskToClose(display, event.xmap.window);
            }
        }
        if (mappedAt >= 0) break;
        const int left = static_cast<int>(deadline - NowMs());
        if (left <= 0) break;
        pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {childFd, POLLIN, 0}};
        if (poll(fds, childFd >= 0 ? 2 : 1, left) < 0 && errno != EINTR) break;
        if (childFd >= 0 && (fds[1].revents & POLLIN)) ended = true;
    }

    // The end: waited for on the pidfd, with the time-out as a last resort.
    if (childFd >= 0) {
        pollfd end{childFd, POLLIN, 0};
        const int left = static_cast<int>(deadline - NowMs());
        if (left <= 0 || poll(&end, 1, left) == 0) {
            std::fprintf(stderr, "kelvaro-bench-run: %s did not end within %d s\n", argv[at],
                         timeoutS);
            kill(child, SIGKILL);
        }
    }
    int status = 0;
    rusage usage{};
    while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    const double endedAt = NowMs();
    if (display != nullptr) XCloseDisplay(display);

    const int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    const std::string phaseFields = phases != nullptr ? PhaseFields(phases, start) : std::string();
    std::printf("wall_ms=%.1f map_ms=%.1f user_ms=%.1f sys_ms=%.1f maxrss_kb=%ld status=%d%s\n",
                endedAt - start, mappedAt < 0 ? -1.0 : mappedAt - start, Ms(usage.ru_utime),
                Ms(usage.ru_stime), usage.ru_maxrss, exitStatus, phaseFields.c_str());
    return exitStatus == 0 ? 0 : 1;
}
