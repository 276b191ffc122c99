#include "OwnedSocket.h"

#include <unistd.h>

#include <utility>

namespace kelvaro {

OwnedSocket::~OwnedSocket() { Reset(); }

OwnedSocket::OwnedSocket(OwnedSocket&& other) noexcept : descriptor_(other.Release()) {}

OwnedSocket& OwnedSocket::operator=(OwnedSocket&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
}

int OwnedSocket::Release() { return std::exchange(descriptor_, -1); }

void OwnedSocket::Reset(int descriptor) {
    // close() is not retried on EINTR: on Linux the descriptor is gone either way, and a retry
    // could close one another thread has just opened.
    if (descriptor_ >= 0 && descriptor_ != descriptor) ::close(descriptor_);
    descriptor_ = descriptor;
}

}  // namespace kelvaro
