// kelvaro-cli: the device search, verified writes, batch plans and the Test page's tools for
// scripts and remote shells. No window, no display.

#include <fcntl.h>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

#include "CommandSupport.h"
#include "Commands.h"
#include "PortWait.h"
#include "StandardOutput.h"

namespace {

// A standard stream that was closed before the program started is opened on /dev/null, so that
// no socket or file the program opens takes its number and receives text meant for it. True when
// the stream was closed.
bool ReopenIfClosed(int fd, int flags) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) return false;
    const int null = open("/dev/null", flags | O_CLOEXEC);
    if (null >= 0 && null != fd) {
        dup2(null, fd);
        close(null);
    }
    return true;
}

// A terminal's width: what the terminal says, else COLUMNS, else 80.
int TerminalColumns(int fd) {
    winsize size{};
    if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    if (const char* columns = std::getenv("COLUMNS")) {
        char* end = nullptr;
        const long value = std::strtol(columns, &end, 10);
        if (end != columns && *end == '\0' && value > 0 && value <= 10000)
            return static_cast<int>(value);
    }
    return 80;
}

}  // namespace

int main(int argc, char** argv) {
    ReopenIfClosed(STDIN_FILENO, O_RDONLY);
    const bool outClosed = ReopenIfClosed(STDOUT_FILENO, O_WRONLY);
    ReopenIfClosed(STDERR_FILENO, O_WRONLY);

    // A reader that went away is learnt from the failed write (or before it, see OutputBuffer),
    // never from a signal that would end the run with its journal entries open.
    std::signal(SIGPIPE, SIG_IGN);

    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kelvaro-cli"));
    const bool outIsTerminal = isatty(STDOUT_FILENO) == 1;
    kelvaro::cli::OutputBuffer buffer(STDOUT_FILENO, outIsTerminal);
    std::ostream out(&buffer);
    kelvaro::cli::WatchOutput(&buffer);
    kelvaro::cli::Console console{out, std::cerr, isatty(STDERR_FILENO) == 1, outIsTerminal,
                                  isatty(STDERR_FILENO) == 1};
    console.in = &std::cin;
    console.inIsTerminal = isatty(STDIN_FILENO) == 1;
    std::ifstream tty;
    console.terminal = [&tty]() -> std::istream* {
        if (!tty.is_open()) tty.open("/dev/tty");
        return tty.is_open() ? &tty : nullptr;
    };
    console.columns = TerminalColumns(STDERR_FILENO);
    if (outIsTerminal) console.outColumns = TerminalColumns(STDOUT_FILENO);
    // QCoreApplication took the locale from the environment.
    console.utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    // A search waits for port 5002 while another run holds it (the window fails at once).
    kelvaro::Platform& system = kelvaro::SystemPlatform();
    kelvaro::PortWaitingSockets sockets(system.sockets, system.clock, kelvaro::ConfigPort,
                                        kelvaro::PauseUnlessSignalled,
                                        kelvaro::cli::InterruptGuard::Requested);
    kelvaro::Platform platform{sockets, system.clock, system.echoLibrary, system.link};
    int status = kelvaro::cli::RunCli(QCoreApplication::arguments(), platform, console);

    // Results that could not be written are a failure, whatever the command did; only an
    // interrupt keeps its own status.
    out.flush();
    const int why = buffer.Error() != 0 ? buffer.Error() : (out.good() ? 0 : EIO);
    kelvaro::cli::WatchOutput(nullptr);
    if (outClosed || why != 0) {
        std::fprintf(stderr, "kelvaro-cli: cannot write the results to standard output: %s\n",
                     why != 0 ? std::strerror(why) : "it is closed");
        if (status == 0 || status == 1 || (why != 0 && status < kelvaro::cli::ExitInterrupted))
            status = kelvaro::cli::ExitNetwork;
    }
    return status;
}
