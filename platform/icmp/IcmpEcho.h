#pragma once

// The echo helper library: three C entry points that send one ICMP echo request and wait for its
// reply. The program never links it: at each use it loads libkelvaro_icmp.so by absolute path
// (an installed program from the package's private library folder, a program in the build tree
// from its own folder; EchoLibraryPath.h), and works without it.
//
// Reply record, 28 bytes, written at the start of the caller's reply buffer; the echoed data
// follow it. All fields in host order except the address.
//
//  offset  size  field
//   0      4     address of the host that answered, network order (first byte = first number)
//   4      4     status: IcmpStatusSuccess for a reply, else the reason there is none
//   8      4     round-trip time in milliseconds
//  12      2     size of the echoed data
//  14      2     reserved, zero
//  16      1     options part: TTL of the reply
//  17      1                   type of service
//  18      1                   flags, zero
//  19      1                   size of the IP options, zero
//  20      4                   offset of the IP options in the buffer, zero
//  24      4     offset of the echoed data in the buffer (28), zero when there are none
//
// Where a 32-bit platform keeps two pointers the record keeps 32-bit offsets from the start of
// the reply buffer, so that it stays 28 bytes on 64-bit machines too and one record plus 32
// echoed bytes fill a 60-byte buffer.

#include <cstddef>
#include <cstdint>

#define KELVARO_ICMP_EXPORT __attribute__((visibility("default")))

// An echo handle; IcmpInvalidHandle when none could be opened.
using IcmpHandle = std::uintptr_t;
constexpr IcmpHandle IcmpInvalidHandle = ~IcmpHandle{0};

struct IcmpOptionInformation {
    std::uint8_t ttl;
    std::uint8_t tos;
    std::uint8_t flags;
    std::uint8_t optionsSize;
    std::uint32_t optionsDataOffset;
};

struct IcmpEchoReply {
    std::uint32_t address;
    std::uint32_t status;
    std::uint32_t roundTripTime;
    std::uint16_t dataSize;
    std::uint16_t reserved;
    IcmpOptionInformation options;
    std::uint32_t dataOffset;
};

static_assert(sizeof(IcmpEchoReply) == 28);
static_assert(offsetof(IcmpEchoReply, status) == 4);
static_assert(offsetof(IcmpEchoReply, roundTripTime) == 8);
static_assert(offsetof(IcmpEchoReply, dataSize) == 12);
static_assert(offsetof(IcmpEchoReply, options) == 16);
static_assert(offsetof(IcmpEchoReply, dataOffset) == 24);

// Status codes of the reply record.
constexpr std::uint32_t IcmpStatusSuccess = 0;
constexpr std::uint32_t IcmpStatusBufferTooSmall = 11001;
constexpr std::uint32_t IcmpStatusNetUnreachable = 11002;
constexpr std::uint32_t IcmpStatusHostUnreachable = 11003;
constexpr std::uint32_t IcmpStatusProtocolUnreachable = 11004;
constexpr std::uint32_t IcmpStatusPortUnreachable = 11005;
constexpr std::uint32_t IcmpStatusTimedOut = 11010;
constexpr std::uint32_t IcmpStatusTtlExpiredTransit = 11013;
// A broadcast, multicast or unspecified destination: refused, nothing is sent.
constexpr std::uint32_t IcmpStatusBadDestination = 11018;
// Anything else: no socket, a failed send, IP options asked for, a bad argument.
constexpr std::uint32_t IcmpStatusGeneralFailure = 11050;

extern "C" {

// Opens an echo handle: a datagram ICMP socket where net.ipv4.ping_group_range lets this process
// have one, a raw ICMP socket otherwise (which needs CAP_NET_RAW). On failure errno says why:
// EPERM or EACCES when this process may have neither kind of socket.
KELVARO_ICMP_EXPORT IcmpHandle IcmpCreateFile();

// Sends one echo request carrying `requestSize` bytes of `requestData` to `destination` (an IPv4
// address in network order, as inet_addr gives it) and waits at most `timeoutMs` for its reply.
// IP options are not supported: `requestOptions` must be null. Returns the number of replies
// stored in `replyBuffer`, 0 or 1. With 0, the record's status gives the reason, provided the
// buffer holds at least one record. The buffer must hold a record plus `requestSize` bytes.
KELVARO_ICMP_EXPORT std::uint32_t IcmpSendEcho(IcmpHandle handle, std::uint32_t destination,
                                               const void* requestData, std::uint16_t requestSize,
                                               const IcmpOptionInformation* requestOptions,
                                               void* replyBuffer, std::uint32_t replySize,
                                               std::uint32_t timeoutMs);

// Closes a handle from IcmpCreateFile. Nonzero on success, 0 for an invalid handle.
KELVARO_ICMP_EXPORT int IcmpCloseHandle(IcmpHandle handle);

}  // extern "C"

// The entry points as a loader hands them out.
using IcmpCreateFileFunction = decltype(&IcmpCreateFile);
using IcmpSendEchoFunction = decltype(&IcmpSendEcho);
using IcmpCloseHandleFunction = decltype(&IcmpCloseHandle);

// The library's file name, in whichever folder EchoLibraryPath picks.
constexpr const char* IcmpLibraryFileName = "libkelvaro_icmp.so";
