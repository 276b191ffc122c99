#pragma once

// The echo test of the Test page: a run of ICMP echoes through the echo helper library, which is
// loaded at each use and may be absent, summed up as one line of text.

#include <cstddef>
#include <cstdint>

#include "EchoLibraryLoader.h"
#include "SocketLayer.h"

namespace kelvaro {

// The line buffer PingHost writes into; its lines are far shorter.
constexpr std::size_t EchoLineSize = 1024;
constexpr std::size_t EchoPayloadSize = 32;
// One reply record plus the 32 echoed bytes.
constexpr std::size_t EchoReplyBufferSize = 60;

// Sends `count` echoes of 32 zero bytes one after another to `address` (dotted text, converted
// as inet_addr does, unchecked), each waiting `timeout` ms (none when negative), and writes the
// outcome of each into `line` (EchoLineSize bytes), replacing the previous text: "Reply from ...",
// "Request timed out." and the like. Each echo starts from an empty line: one that ends with no
// reply and no reason leaves it empty. When the library can open no echo handle the line says
// so: "Can not open ICMP socket: permission denied." when the system allows this process no
// ICMP socket, "Can not open ICMP socket." otherwise. Every other early failure (no library, no
// socket library, missing entry point, no reply buffer) leaves `line` as it was. Loads and
// releases the library and the socket library use at every call.
void PingHost(const char* address, std::int32_t timeout, std::uint32_t count, char* line);
void PingHost(EchoLibraryLoader& loader, SocketLayer& sockets, const char* address,
              std::int32_t timeout, std::uint32_t count, char* line);

}  // namespace kelvaro
