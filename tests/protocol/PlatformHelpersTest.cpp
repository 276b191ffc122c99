// The platform's helpers that need no network: the payload filter's program, run here by a small
// interpreter of the classic BPF instructions it uses, and the owning socket's descriptor rules.
// (What the kernel makes of the filter is proven in the lab: tests/lab/SocketFilterLabTest.cpp.)

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "ConfigDatagram.h"
#include "OwnedSocket.h"
#include "PacketInfo.h"

namespace kelvaro {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t UdpHeader = 8;

// Runs `program` over a UDP datagram (header, then payload) as the kernel does: the value it
// returns, or 0 when a load falls outside the packet. nullopt for an instruction this
// interpreter does not know, or a program that runs off its end.
std::optional<std::uint32_t> RunFilter(const std::vector<sock_filter>& program,
                                       const Bytes& payload) {
    Bytes packet(UdpHeader, 0);
    packet.insert(packet.end(), payload.begin(), payload.end());
    std::uint32_t accumulator = 0;
    for (std::size_t at = 0; at < program.size(); ++at) {
        const sock_filter& step = program[at];
        switch (step.code) {
            case BPF_LD | BPF_W | BPF_ABS:
            case BPF_LD | BPF_H | BPF_ABS:
            case BPF_LD | BPF_B | BPF_ABS: {
                const std::size_t size = BPF_SIZE(step.code) == BPF_W   ? 4
                                         : BPF_SIZE(step.code) == BPF_H ? 2
                                                                        : 1;
                if (step.k + size > packet.size()) return 0;
                accumulator = 0;
                for (std::size_t i = 0; i < size; ++i)
                    accumulator = (accumulator << 8) | packet[step.k + i];
                break;
            }
            case BPF_JMP | BPF_JEQ | BPF_K:
                at += accumulator == step.k ? step.jt : step.jf;
                break;
            case BPF_RET | BPF_K:
                return step.k;
            default:
                return std::nullopt;
        }
    }
    return std::nullopt;
}

Bytes Founded(std::size_t size) {
    Bytes reply(size, 0x5A);
    std::copy_n(FoundedHeader.begin(), std::min(size, FoundedHeaderSize), reply.begin());
    return reply;
}

struct FilterCase {
    const char* name;
    Bytes payload;
    bool passes;
};

void PrintTo(const FilterCase& row, std::ostream* out) { *out << row.name; }

Bytes WithByte(Bytes bytes, std::size_t at, std::uint8_t value) {
    bytes[at] = value;
    return bytes;
}

class FoundedFilter : public ::testing::TestWithParam<FilterCase> {};

// The filter agrees with IsFoundedReply, and keeps a datagram whole (the largest value).
TEST_P(FoundedFilter, PassesWholeExactlyWhatIsAFoundedReply) {
    const auto program = UdpPayloadPrefixFilter(FoundedHeader.data(), FoundedHeaderSize);
    const FilterCase& row = GetParam();
    ASSERT_EQ(IsFoundedReply(row.payload.data(), row.payload.size()), row.passes) << "the row";
    EXPECT_EQ(RunFilter(program, row.payload), row.passes ? 0xFFFFFFFFU : 0U);
}

INSTANTIATE_TEST_SUITE_P(
    Payloads, FoundedFilter,
    ::testing::Values(
        FilterCase{"Empty", {}, false}, FilterCase{"OneByte", Founded(1), false},
        FilterCase{"HeaderLessItsLastByte", Founded(23), false},
        FilterCase{"HeaderAlone", Founded(24), true}, FilterCase{"Record", Founded(128), true},
        FilterCase{"Long", Founded(3000), true},
        FilterCase{"FirstByteOff", WithByte(Founded(128), 0, 'd'), false},
        FilterCase{"MiddleByteOff", WithByte(Founded(128), 13, 0), false},
        FilterCase{"GuardByteOff", WithByte(Founded(128), 23, 1), false},
        FilterCase{"ByteAfterTheHeaderIsFree", WithByte(Founded(128), 24, 0xFF), true},
        FilterCase{"SearchRequest", Bytes(SearchRequest.begin(), SearchRequest.end()), false},
        FilterCase{"Junk", Bytes(128, 0x41), false}),
    [](const auto& info) { return std::string(info.param.name); });

// Prefixes whose length is no multiple of four end in a half-word and a byte load.
TEST(PayloadPrefixFilter, ComparesEveryByteOfAnOddPrefix) {
    const Bytes prefix{'a', 'b', 'c', 'd', 'e', 'f', 'g'};
    const auto program = UdpPayloadPrefixFilter(prefix.data(), prefix.size());
    EXPECT_EQ(RunFilter(program, prefix), 0xFFFFFFFFU);
    for (std::size_t at = 0; at < prefix.size(); ++at)
        EXPECT_EQ(RunFilter(program, WithByte(prefix, at, 'z')), 0U) << at;
    EXPECT_EQ(RunFilter(program, Bytes(prefix.begin(), prefix.end() - 1)), 0U);
}

TEST(PayloadPrefixFilter, TooLongAPrefixGivesNoProgramAndNothingIsAttached) {
    const Bytes prefix(MaxFilterPrefix + 1, 'a');
    EXPECT_TRUE(UdpPayloadPrefixFilter(prefix.data(), prefix.size()).empty());
    EXPECT_FALSE(UdpPayloadPrefixFilter(prefix.data(), MaxFilterPrefix).empty());
    EXPECT_EQ(AttachSocketFilter(-1, {}), -1);
}

bool IsOpen(int descriptor) { return fcntl(descriptor, F_GETFD) != -1; }

// Each descriptor is closed once, by whoever holds it last; a released one is left open.
TEST(OwnedSocketTest, ClosesOnceWhereverTheDescriptorIsMoved) {
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    {
        OwnedSocket first(ends[0]);
        OwnedSocket second(std::move(first));
        EXPECT_FALSE(first.IsOpen());  // NOLINT(bugprone-use-after-move): moved-from is empty
        EXPECT_EQ(second.Get(), ends[0]);
        OwnedSocket third;
        third = std::move(second);
        EXPECT_TRUE(IsOpen(ends[0]));
        third.Reset(ends[1]);
        EXPECT_FALSE(IsOpen(ends[0])) << "the one it held is closed on Reset";
        const int released = third.Release();
        EXPECT_EQ(released, ends[1]);
    }
    EXPECT_TRUE(IsOpen(ends[1])) << "released: no longer the owner's to close";
    close(ends[1]);
}

}  // namespace
}  // namespace kelvaro
