// kelvaro-echo-probe ADDRESS COUNT: the echo test of the Test page for the package's lab test,
// which runs a copy from the installed programs' folder so that the echo library is looked up as
// an installed program looks it up. Prints one line per echo, or "no line" when the echo wrote
// none (the library could not be loaded, for example).

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "EchoTest.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kelvaro-echo-probe ADDRESS COUNT\n");
        return 2;
    }
    const int count = std::atoi(argv[2]);
    for (int i = 0; i < count; ++i) {
        std::array<char, kelvaro::EchoLineSize> line{};
        std::strcpy(line.data(), "no line");
        kelvaro::PingHost(argv[1], 1000, 1, line.data());
        std::printf("%s\n", line.data());
    }
    return 0;
}
