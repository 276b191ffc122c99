#pragma once

// What the fuzz targets share: a reader over the input that never runs past its end, and a check
// that ends the run with a report when an expectation about the code under test fails.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

// A broken expectation is a finding like a crash: libFuzzer keeps the input that caused it.
#define FUZZ_CHECK(condition)                                                           \
    do {                                                                                \
        if (!(condition)) {                                                             \
            std::fprintf(stderr, "%s:%d: expectation failed: %s\n", __FILE__, __LINE__, \
                         #condition);                                                   \
            std::abort();                                                               \
        }                                                                               \
    } while (0)

namespace kelvaro::fuzz {

// Reads the input front to back; past its end every read yields zeros or nothing.
class InputReader {
public:
    InputReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool Empty() const { return at_ >= size_; }
    std::size_t Left() const { return size_ - at_; }

    std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint16_t Word() {  // big-endian, as the corpus files are written
        const std::uint16_t high = Byte();
        return static_cast<std::uint16_t>(high << 8 | Byte());
    }
    // Up to `count` bytes, fewer when the input ends first.
    std::vector<std::uint8_t> Bytes(std::size_t count) {
        const std::size_t taken = count < Left() ? count : Left();
        std::vector<std::uint8_t> bytes(data_ + at_, data_ + at_ + taken);
        at_ += taken;
        return bytes;
    }
    std::vector<std::uint8_t> Rest() { return Bytes(Left()); }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// One scripted datagram of a receive loop, in the corpus layout of the socket-driven targets:
//   u16 delay in ms before it arrives, u8 kind, u16 length, then that many bytes.
// kind bit 0: the receive fails instead; bits 1-2: which sender (0 is the expected one);
// bits 3-4: the interface it arrives on (0: not reported).
struct ScriptedDatagram {
    std::int64_t afterMs = 0;
    bool fails = false;
    int sender = 0;
    unsigned interfaceIndex = 0;
    std::vector<std::uint8_t> bytes;
};

inline ScriptedDatagram ReadScriptedDatagram(InputReader& input) {
    ScriptedDatagram datagram;
    datagram.afterMs = input.Word() % 1500;
    const std::uint8_t kind = input.Byte();
    datagram.fails = (kind & 0x01) != 0;
    datagram.sender = (kind >> 1) & 0x03;
    datagram.interfaceIndex = (kind >> 3) & 0x03;
    datagram.bytes = input.Bytes(input.Word());
    return datagram;
}

}  // namespace kelvaro::fuzz
