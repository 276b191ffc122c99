// kelvaro-cli: the device search, verified writes, batch plans and the Test page's tools for
// scripts and remote shells. No window, no display.

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "Commands.h"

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

}  // namespace

int main(int argc, char** argv) {
    ReopenIfClosed(STDIN_FILENO, O_RDONLY);
    const bool outClosed = ReopenIfClosed(STDOUT_FILENO, O_WRONLY);
    ReopenIfClosed(STDERR_FILENO, O_WRONLY);

    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kelvaro-cli"));
    kelvaro::cli::Console console{std::cout, std::cerr, isatty(STDERR_FILENO) == 1,
                                  isatty(STDOUT_FILENO) == 1, isatty(STDERR_FILENO) == 1};
    console.in = &std::cin;
    console.inIsTerminal = isatty(STDIN_FILENO) == 1;
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        console.columns = size.ws_col;
    int status =
        kelvaro::cli::RunCli(QCoreApplication::arguments(), kelvaro::SystemPlatform(), console);

    // Results that could not be written are a failure, whatever the command did.
    errno = 0;
    std::cout.flush();
    int why = errno;
    bool flushed = std::cout.good();
    errno = 0;
    if (std::fflush(stdout) != 0) {
        flushed = false;
        if (why == 0) why = errno;
    }
    flushed = flushed && !std::ferror(stdout);
    if (outClosed || !flushed) {
        std::fprintf(stderr, "kelvaro-cli: cannot write the results to standard output: %s\n",
                     outClosed ? "it is closed" : std::strerror(why != 0 ? why : EIO));
        if (status == 0 || status == 1) status = 3;
    }
    return status;
}
