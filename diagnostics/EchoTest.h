#pragma once

// The echo test of the Test page: a run of ICMP echoes through the echo helper library, which is
// loaded at each use and may be absent, summed up as one line of text.

#include <cstddef>
#include <cstdint>

#include "SocketLayer.h"

namespace kelvaro {

// The line buffer PingHost writes into; its lines are far shorter.
constexpr std::size_t EchoLineSize = 1024;
constexpr std::size_t EchoPayloadSize = 32;
// One reply record plus the 32 echoed bytes.
constexpr std::size_t EchoReplyBufferSize = 60;

// How PingHost reaches the echo helper library and the memory for its reply. The system loader
// opens the library by absolute path beside the program; tests put a recording fake here.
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

// dlopen of libkelvaro_icmp.so in the folder of /proc/self/exe, never through a search path.
EchoLibraryLoader& SystemEchoLibraryLoader();

// The loader for echo tests run by a window on `platform`: the one attached to it, else the
// system loader for the system platform, else a loader that finds no library, so that a window
// on a fake platform never sends a real echo.
EchoLibraryLoader& EchoLoaderFor(const Platform& platform);
// Attaches `loader` to `platform`; null detaches.
void AttachEchoLoader(const Platform& platform, EchoLibraryLoader* loader);

// Sends `count` echoes of 32 zero bytes one after another to `address` (dotted text, converted
// as inet_addr does, unchecked), each waiting `timeout` ms, and writes the outcome of each into
// `line` (EchoLineSize bytes), replacing the previous text: "Reply from ...", "Request timed
// out." and the like. An echo that ends with no reply and no reason, and every early failure
// (no library, no socket library, missing entry point, no echo handle, no reply buffer), leave
// `line` as it was. Loads and releases the library and the socket library use at every call.
void PingHost(const char* address, std::int32_t timeout, std::uint32_t count, char* line);
void PingHost(EchoLibraryLoader& loader, SocketLayer& sockets, const char* address,
              std::int32_t timeout, std::uint32_t count, char* line);

}  // namespace kelvaro
