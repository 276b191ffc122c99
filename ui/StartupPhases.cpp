#include "StartupPhases.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>

namespace kelvaro::phases {
namespace {

std::FILE* PhaseFile() {
    static std::FILE* const file = [] {
        const char* path = std::getenv("KELVARO_PHASES");
        return path != nullptr && *path != '\0' ? std::fopen(path, "we") : nullptr;
    }();
    return file;
}

}  // namespace

bool Enabled() { return PhaseFile() != nullptr; }

void Mark(const char* name) {
    std::FILE* const file = PhaseFile();
    if (file == nullptr) return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Flushed at once: the program may end in any way after its last step.
    std::fprintf(file, "%s %lld\n", name,
                 static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    std::fflush(file);
}

}  // namespace kelvaro::phases
