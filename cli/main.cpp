// kelvaro-cli: the device search, verified writes, batch plans and the Test page's tools for
// scripts and remote shells. No window, no display.

#include <unistd.h>

#include <QCoreApplication>
#include <iostream>

#include "Commands.h"

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kelvaro-cli"));
    const kelvaro::cli::Console console{std::cout, std::cerr, isatty(STDERR_FILENO) == 1,
                                        isatty(STDOUT_FILENO) == 1};
    const int status =
        kelvaro::cli::RunCli(QCoreApplication::arguments(), kelvaro::SystemPlatform(), console);
    std::cout.flush();
    return status;
}
