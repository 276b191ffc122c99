#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "EchoLibraryLoader.h"
#include "EchoLibraryPath.h"
#include "ElfFileCheck.h"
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

class DynamicEchoLibraryLoader : public EchoLibraryLoader {
public:
    void* Load() override {
        const std::string library = LibraryPath();
        // An absolute path keeps LD_LIBRARY_PATH and the working folder out of what gets loaded.
        if (library.empty() || library.front() != '/') return nullptr;
        // dlopen maps the file's segments, and a part of one past the end of a truncated file
        // faults when touched: a file whose segments do not lie inside it counts as no library.
        if (!ElfSegmentsLieInsideFile(library.c_str())) return nullptr;
        return dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    void* FindEntry(void* module, const char* name) override { return dlsym(module, name); }
    void Free(void* module) override { dlclose(module); }
    std::uint8_t* AllocateReplyBuffer(std::size_t size) override {
        return static_cast<std::uint8_t*>(std::calloc(1, size));
    }
    void FreeReplyBuffer(std::uint8_t* buffer) override { std::free(buffer); }

protected:
    // The file to load, looked up at each load.
    virtual std::string LibraryPath() const = 0;
};

// An installed program's library lies in the package's private folder, fixed at build time; any
// other program's, as in the build tree, beside the program.
class ProgramLibraryLoader final : public DynamicEchoLibraryLoader {
protected:
    std::string LibraryPath() const override {
        return EchoLibraryPath(ProgramFolder(), BuiltInstallLayout());
    }
};

class FixedPathLoader final : public DynamicEchoLibraryLoader {
public:
    explicit FixedPathLoader(std::string path) : path_(std::move(path)) {}

protected:
    std::string LibraryPath() const override { return path_; }

private:
    const std::string path_;
};

}  // namespace

EchoLibraryLoader& SystemEchoLibraryLoader() {
    static ProgramLibraryLoader loader;
    return loader;
}

std::unique_ptr<EchoLibraryLoader> EchoLibraryLoaderAt(std::string path) {
    return std::make_unique<FixedPathLoader>(std::move(path));
}

}  // namespace kelvaro
