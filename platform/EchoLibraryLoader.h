#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kelvaro {

// How the echo test reaches the echo helper library and the memory for its reply. The system loader
// opens the library by absolute path (the package's private folder for an installed program, the
// program's own folder in the build tree); tests put a recording fake here.
class EchoLibraryLoader {
public:
    virtual ~EchoLibraryLoader() = default;
    // The library's module handle, or null when it cannot be loaded.
    virtual void* Load() = 0;
    // An entry point of the loaded module, or null when it has none of that name.
    virtual void* FindEntry(void* module, const char* name) = 0;
    virtual void Free(void* module) = 0;
    // `size` zero-filled bytes, or null when they cannot be had.
    virtual std::uint8_t* AllocateReplyBuffer(std::size_t size) = 0;
    virtual void FreeReplyBuffer(std::uint8_t* buffer) = 0;
};

// dlopen of libkelvaro_icmp.so by absolute path, never through a search path: from the package's
// private library folder for an installed program, else from the folder of /proc/self/exe. A
// file that is no whole ELF object (ElfSegmentsLieInsideFile) counts as a missing library.
EchoLibraryLoader& SystemEchoLibraryLoader();

// The same loader for the library file at `path`, which must be absolute (otherwise nothing is
// loaded): for a copy of the library elsewhere.
std::unique_ptr<EchoLibraryLoader> EchoLibraryLoaderAt(std::string path);

}  // namespace kelvaro
