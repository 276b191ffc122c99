#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <string>

#include "EchoLibraryLoader.h"
#include "IcmpEcho.h"
#include "SocketLayer.h"

namespace kelvaro {
namespace {

// The program's own folder, from /proc/self/exe; empty when it cannot be read.
std::string ProgramFolder() {
    std::array<char, 4096> path{};
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (length <= 0) return {};
    const std::string program(path.data(), static_cast<std::size_t>(length));
    const std::size_t slash = program.rfind('/');
    return slash == std::string::npos ? std::string() : program.substr(0, slash);
}

class DynamicEchoLibraryLoader final : public EchoLibraryLoader {
public:
    void* Load() override {
        // An absolute path keeps LD_LIBRARY_PATH and the working folder out of what gets loaded.
        const std::string folder = ProgramFolder();
        if (folder.empty()) return nullptr;
        const std::string library = folder + "/" + IcmpLibraryFileName;
        return dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    void* FindEntry(void* module, const char* name) override { return dlsym(module, name); }
    void Free(void* module) override { dlclose(module); }
    std::uint8_t* AllocateReplyBuffer(std::size_t size) override {
        return static_cast<std::uint8_t*>(std::calloc(1, size));
    }
    void FreeReplyBuffer(std::uint8_t* buffer) override { std::free(buffer); }
};

}  // namespace

EchoLibraryLoader& SystemEchoLibraryLoader() {
    static DynamicEchoLibraryLoader loader;
    return loader;
}

}  // namespace kelvaro
