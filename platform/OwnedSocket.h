#pragma once

namespace kelvaro {

// A socket descriptor with one owner: closed when the owner goes, on every way out. Moving hands
// the descriptor on; it cannot be copied, so that no descriptor is closed twice.
class OwnedSocket {
public:
    OwnedSocket() = default;
    explicit OwnedSocket(int descriptor) : descriptor_(descriptor) {}
    ~OwnedSocket();
    OwnedSocket(OwnedSocket&& other) noexcept;
    OwnedSocket& operator=(OwnedSocket&& other) noexcept;
    OwnedSocket(const OwnedSocket&) = delete;
    OwnedSocket& operator=(const OwnedSocket&) = delete;

    int Get() const { return descriptor_; }
    bool IsOpen() const { return descriptor_ >= 0; }
    // Gives the descriptor up without closing it.
    int Release();
    // Closes the descriptor held, if any, and takes `descriptor` in its place.
    void Reset(int descriptor = -1);

private:
    int descriptor_ = -1;
};

}  // namespace kelvaro
