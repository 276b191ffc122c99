#pragma once

#include "Exception.h"
#include "SocketLayer.h"

namespace kelvaro {

// One use of the socket library, released on every way out of the handler that holds it.
// A failed start is released at once and raised as "WinSock init failed.".
class SocketLibraryUse {
public:
    explicit SocketLibraryUse(SocketLayer& sockets) : sockets_(sockets) {
        if (!sockets_.Startup()) {
            sockets_.Cleanup();
            throw Exception(WinSockInitFailed);
        }
    }
    ~SocketLibraryUse() { sockets_.Cleanup(); }
    SocketLibraryUse(const SocketLibraryUse&) = delete;
    SocketLibraryUse& operator=(const SocketLibraryUse&) = delete;

private:
    SocketLayer& sockets_;
};

}  // namespace kelvaro
