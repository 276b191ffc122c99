// kelvaro-bench-core: a bare QCoreApplication program that prints a version line and ends, the
// yardstick for the start-up of the command-line program's --version.

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    std::printf("kelvaro-bench-core %s\n", KELVARO_BENCH_VERSION);
    return 0;
}
