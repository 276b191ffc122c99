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

// What PingHost does for a run of echoes, held open between them: the library loaded (its file
// checked) once, the socket library use started once, one echo handle (one ICMP socket) and one
// reply buffer for every echo, all released in reverse order by the destructor. PingHost(count)
// is an EchoSession and `count` calls of Echo, with the same calls in the same order.
//
//     EchoSession session(platform.echoLibrary, platform.sockets);
//     if (!session.LibraryLoaded()) ...;  // no echo library beside the program
//     std::array<char, EchoLineSize> line{};
//     const bool replied = session.Echo("198.18.0.11", 100, line.data());
class EchoSession {
public:
    EchoSession(EchoLibraryLoader& loader, SocketLayer& sockets);
    ~EchoSession();
    EchoSession(const EchoSession&) = delete;
    EchoSession& operator=(const EchoSession&) = delete;

    // False when the echo library could not be loaded: no echo will write anything.
    bool LibraryLoaded() const { return module_ != nullptr; }

    // When no echo handle could be opened: writes why into `line` ("Can not open ICMP
    // socket..."), as each Echo would, and returns true. Otherwise leaves it and returns false.
    bool DescribeNoHandle(char* line) const;

    // One echo, as PingHost with a count of 1 on a line the caller prepared: "Reply from ..."
    // and the other outcomes replace the line, an echo with no reply and no reason leaves it
    // empty, the handle's failure writes "Can not open ICMP socket..." and every other early
    // failure leaves the line as it was. True when the echo was answered.
    bool Echo(const char* address, std::int32_t timeout, char* line);

private:
    EchoLibraryLoader& loader_;
    SocketLayer& sockets_;
    void* module_ = nullptr;
    bool socketsStarted_ = false;
    void* closeHandle_ = nullptr;
    void* sendEcho_ = nullptr;
    std::uintptr_t handle_ = 0;
    bool handleOpened_ = false;
    int handleError_ = 0;  // errno of a failed IcmpCreateFile
    std::uint8_t* reply_ = nullptr;
};

}  // namespace kelvaro
