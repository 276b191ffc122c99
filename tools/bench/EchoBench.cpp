// kelvaro-bench-echo --count N ADDRESS: the time an echo costs the program, the echo library's
// round trip included, when the library is loaded for each echo (the Test page) and when one
// EchoSession serves the whole run (the command line). Needs the echo library beside it.
//
// Output: count=N each_us=... once_us=... each_replies=... once_replies=...

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "SocketLayer.h"
#include "TestTools.h"

namespace {

struct Timed {
    double usPerEcho = 0;
    int replies = 0;
};

Timed Run(const std::string& address, int count, kelvaro::EchoLoading loading) {
    kelvaro::Platform& platform = kelvaro::SystemPlatform();
    Timed timed;
    const auto start = std::chrono::steady_clock::now();
    kelvaro::RunEchoTest(platform.echoLibrary, platform.sockets, address, count,
                         kelvaro::TestPageEchoTimeoutMs, loading,
                         [&](int, const std::string& line) {
                             if (line.rfind("Reply from", 0) == 0) ++timed.replies;
                         });
    const std::chrono::duration<double, std::micro> spent =
        std::chrono::steady_clock::now() - start;
    timed.usPerEcho = spent.count() / count;
    return timed;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 || std::strcmp(argv[1], "--count") != 0 || std::atoi(argv[2]) <= 0) {
        std::fprintf(stderr, "usage: kelvaro-bench-echo --count N ADDRESS\n");
        return 2;
    }
    const int count = std::atoi(argv[2]);
    const std::string address = argv[3];
    const Timed each = Run(address, count, kelvaro::EchoLoading::EachEcho);
    const Timed once = Run(address, count, kelvaro::EchoLoading::OncePerRun);
    std::printf("count=%d each_us=%.1f once_us=%.1f each_replies=%d once_replies=%d\n", count,
                each.usPerEcho, once.usPerEcho, each.replies, once.replies);
    return each.replies == count && once.replies == count ? 0 : 1;
}
