/*
 * Tests the packet layer of the ICMP echo code: the Internet checksum, building echo requests,
 * mapping ICMP errors and errno values to record statuses, and classifying raw IPv4 packets,
 * ping-socket messages and error-queue entries against the one echo that waits. It also covers
 * clamping poll waits, reading socket control data and refusing broadcast or multicast
 * destinations. Helpers assemble packets and control entries byte by byte in wire layout, so each
 * table row gives input bytes and the outcome expected. The parameterized suites name their rows,
 * and the PrintTo overloads print only that name.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "EchoPacket.h"
#include "IcmpEcho.h"

namespace kelvaro::icmp {
namespace {

using Bytes = std::vector<std::uint8_t>;

// inet_addr returns network byte order, so these values compare directly with the address fields
// the code under test reads from packets.
const std::uint32_t Device = inet_addr("198.18.0.11");
const std::uint32_t Router = inet_addr("198.18.0.12");
const std::uint32_t Host = inet_addr("198.18.0.1");
// The echo every classification waits for: identifier 0x1234, sequence 5, sent to Device. The
// request test below shows the first two as wire bytes 12 34 00 05.
const EchoMatch Ours{0x1234, 0x0005, Device};

Bytes Address(std::uint32_t networkOrder) {
    // The value is already in network order, so its bytes as they lie in memory are the wire
    // bytes, whatever the host's endianness.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&networkOrder);
    return {bytes, bytes + 4};
}

// An IPv4 packet carrying `payload` as ICMP; `optionWords` 32-bit words of IP options.
Bytes IpPacket(std::uint32_t source, std::uint32_t destination, std::uint8_t ttl,
               const Bytes& payload, int optionWords = 0) {
    // First byte: version 4 and a header length of 5 + optionWords words, so 2 option words give
    // 0x47, a 28-byte header. Then TOS 0x10, total length, identification and fragment fields left
    // at zero, TTL, protocol 1 (ICMP) and a zero checksum.
    Bytes packet{
        static_cast<std::uint8_t>(0x45 + optionWords), 0x10, 0, 0, 0, 0, 0, 0, ttl, 1, 0, 0};
    const Bytes from = Address(source);
    const Bytes to = Address(destination);
    packet.insert(packet.end(), from.begin(), from.end());
    packet.insert(packet.end(), to.begin(), to.end());
    // Options are filled with byte 1, the IPv4 no-operation option, 4 bytes per word. This keeps
    // the header length in the first byte equal to where the payload really starts.
    packet.insert(packet.end(), static_cast<std::size_t>(optionWords) * 4, 1);
    packet.insert(packet.end(), payload.begin(), payload.end());
    return packet;
}

Bytes Icmp(std::uint8_t type, std::uint8_t code, std::uint16_t identifier, std::uint16_t sequence,
           std::size_t dataSize = 32) {
    // Echo header with a zero checksum; the identifier and sequence are big-endian, so 0x1234
    // becomes 0x12, 0x34. The data is dataSize zero bytes.
    Bytes message{type,
                  code,
                  0,
                  0,
                  static_cast<std::uint8_t>(identifier >> 8),
                  static_cast<std::uint8_t>(identifier),
                  static_cast<std::uint8_t>(sequence >> 8),
                  static_cast<std::uint8_t>(sequence)};
    message.insert(message.end(), dataSize, 0);
    return message;
}

// An ICMP error of `type`/`code` quoting `quoted`, the first bytes of the packet it concerns.
Bytes IcmpError(std::uint8_t type, std::uint8_t code, const Bytes& quoted) {
    // Error header with zero checksum and a zero unused word, followed by the quote.
    Bytes message{type, code, 0, 0, 0, 0, 0, 0};
    message.insert(message.end(), quoted.begin(), quoted.end());
    return message;
}

// Our request as a router quotes it: its IP header and the first 8 bytes of the ICMP message.
Bytes QuotedRequest(std::uint32_t destination, std::uint16_t identifier, std::uint16_t sequence) {
    // 20-byte IP header plus the 8-byte echo header with no data: the 28 bytes the classifier
    // needs to match a quote against Ours.
    return IpPacket(Host, destination, 1, Icmp(EchoRequestType, 0, identifier, sequence, 0));
}

Bytes WithoutLastByte(Bytes bytes) {
    // One byte short of a full quote, so the quoted sequence number is incomplete.
    bytes.pop_back();
    return bytes;
}

// Worked sum: 0x0001 + 0xF203 + 0xF4F5 + 0xF6F7 = 0x2DDF0. Folding the carry gives 0xDDF0 + 0x2 =
// 0xDDF2, and its complement is 0x220D.
TEST(EchoPacket, ChecksumIsTheOnesComplementOfTheOnesComplementSum) {
    const Bytes words{0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7};
    EXPECT_EQ(InternetChecksum(words.data(), words.size()), 0x220D);
    // 0x0102 + 0x0300 = 0x0402, and the checksum is its complement.
    const Bytes odd{0x01, 0x02, 0x03};  // the last byte counts as 0x0300
    EXPECT_EQ(InternetChecksum(odd.data(), odd.size()), static_cast<std::uint16_t>(~0x0402));
}

TEST(EchoPacket, RequestCarriesIdentifierSequenceDataAndChecksum) {
    const Bytes data{0xAA, 0xBB, 0xCC};
    const Bytes request = BuildEchoRequest(Ours, data.data(), data.size(), true);
    // The checksum is taken over the message with a zero checksum field and an odd last byte
    // padded: 0x0800 + 0x1234 + 0x0005 + 0xAABB + 0xCC00 folds to 0x90F5, and its complement is
    // 0x6F0A.
    EXPECT_EQ(request, (Bytes{0x08, 0x00, 0x6F, 0x0A, 0x12, 0x34, 0x00, 0x05, 0xAA, 0xBB, 0xCC}));
    // Summing a message that carries its own correct checksum gives 0xFFFF, whose complement is 0.
    EXPECT_EQ(InternetChecksum(request.data(), request.size()), 0);

    // With the last argument false the checksum field stays zero. Null data with size 0 yields
    // only the 8-byte header.
    const Bytes unsummed = BuildEchoRequest(Ours, nullptr, 0, false);
    EXPECT_EQ(unsummed, (Bytes{0x08, 0x00, 0x00, 0x00, 0x12, 0x34, 0x00, 0x05}));
}

struct StatusCase {
    std::uint8_t type;
    std::uint8_t code;
    std::uint32_t status;
};

class IcmpErrorStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(IcmpErrorStatus, MapsTypeAndCodeToTheRecordStatus) {
    // Type 5 (redirect) and type 11 code 1 still map to a status here. The packet tables below
    // decide separately whether such an error counts for the echo at all.
    EXPECT_EQ(StatusOfIcmpError(GetParam().type, GetParam().code), GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(
    Table, IcmpErrorStatus,
    ::testing::Values(
        StatusCase{3, 0, IcmpStatusNetUnreachable}, StatusCase{3, 1, IcmpStatusHostUnreachable},
        StatusCase{3, 2, IcmpStatusProtocolUnreachable},
        StatusCase{3, 3, IcmpStatusPortUnreachable},
        StatusCase{3, 4, IcmpStatusHostUnreachable},  // fragmentation needed
        StatusCase{3, 6, IcmpStatusNetUnreachable}, StatusCase{3, 7, IcmpStatusHostUnreachable},
        StatusCase{3, 9, IcmpStatusNetUnreachable}, StatusCase{3, 10, IcmpStatusHostUnreachable},
        StatusCase{3, 11, IcmpStatusNetUnreachable}, StatusCase{3, 13, IcmpStatusHostUnreachable},
        StatusCase{11, 0, IcmpStatusTtlExpiredTransit}, StatusCase{11, 1, IcmpStatusGeneralFailure},
        StatusCase{5, 1, IcmpStatusGeneralFailure}));

TEST(EchoPacket, SendErrorsMapToStatuses) {
    EXPECT_EQ(StatusOfErrno(ENETUNREACH), IcmpStatusNetUnreachable);
    EXPECT_EQ(StatusOfErrno(EHOSTUNREACH), IcmpStatusHostUnreachable);
    EXPECT_EQ(StatusOfErrno(EACCES), IcmpStatusBadDestination);
    EXPECT_EQ(StatusOfErrno(ENOBUFS), IcmpStatusGeneralFailure);
}

// from is checked for every outcome except NotOurs, and status only for Failure; rows fill
// unchecked fields with 0.
struct PacketCase {
    const char* name;
    Bytes packet;
    EchoOutcome::Kind kind;
    std::uint32_t status;
    std::uint32_t from;
};

class RawPacket : public ::testing::TestWithParam<PacketCase> {};

TEST_P(RawPacket, IsClassifiedForTheEchoThatWaits) {
    const PacketCase& c = GetParam();
    const EchoOutcome outcome = ClassifyIpPacket(Ours, c.packet.data(), c.packet.size());
    EXPECT_EQ(outcome.kind, c.kind);
    if (c.kind != EchoOutcome::NotOurs) {
        EXPECT_EQ(outcome.from, c.from);
    }
    if (c.kind == EchoOutcome::Failure) {
        EXPECT_EQ(outcome.status, c.status);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Packets, RawPacket,
    ::testing::Values(
        PacketCase{"OurReply", IpPacket(Device, Host, 64, Icmp(0, 0, 0x1234, 5)),
                   EchoOutcome::Reply, 0, Device},
        PacketCase{"OurReplyAfterIpOptions", IpPacket(Device, Host, 64, Icmp(0, 0, 0x1234, 5), 2),
                   EchoOutcome::Reply, 0, Device},
        PacketCase{"OtherIdentifier", IpPacket(Device, Host, 64, Icmp(0, 0, 0x1235, 5)),
                   EchoOutcome::NotOurs, 0, 0},
        PacketCase{"EarlierSequence", IpPacket(Device, Host, 64, Icmp(0, 0, 0x1234, 4)),
                   EchoOutcome::NotOurs, 0, 0},
        PacketCase{"OtherSource", IpPacket(Router, Host, 64, Icmp(0, 0, 0x1234, 5)),
                   EchoOutcome::NotOurs, 0, 0},
        PacketCase{"OurOwnRequest", IpPacket(Host, Device, 64, Icmp(8, 0, 0x1234, 5)),
                   EchoOutcome::NotOurs, 0, 0},
        PacketCase{"Unreachable",
                   IpPacket(Router, Host, 64, IcmpError(3, 1, QuotedRequest(Device, 0x1234, 5))),
                   EchoOutcome::Failure, IcmpStatusHostUnreachable, Router},
        PacketCase{"TtlExpired",
                   IpPacket(Router, Host, 64, IcmpError(11, 0, QuotedRequest(Device, 0x1234, 5))),
                   EchoOutcome::Failure, IcmpStatusTtlExpiredTransit, Router},
        PacketCase{"UnreachableAboutAnotherDestination",
                   IpPacket(Router, Host, 64, IcmpError(3, 1, QuotedRequest(Router, 0x1234, 5))),
                   EchoOutcome::NotOurs, 0, 0},
        PacketCase{"UnreachableAboutAnotherEcho",
                   IpPacket(Router, Host, 64, IcmpError(3, 1, QuotedRequest(Device, 0x1234, 4))),
                   EchoOutcome::NotOurs, 0, 0},
        PacketCase{"RedirectQuotingOurRequest",
                   IpPacket(Router, Host, 64, IcmpError(5, 1, QuotedRequest(Device, 0x1234, 5))),
                   EchoOutcome::NotOurs, 0, 0},
        PacketCase{"QuoteCutShort",
                   IpPacket(Router, Host, 64,
                            IcmpError(3, 1, WithoutLastByte(QuotedRequest(Device, 0x1234, 5)))),
                   EchoOutcome::NotOurs, 0, 0},
        PacketCase{"ShorterThanAnIpHeader", Bytes(19, 0x45), EchoOutcome::NotOurs, 0, 0},
        PacketCase{"NoRoomForTheIcmpHeader", IpPacket(Device, Host, 64, Bytes(7, 0)),
                   EchoOutcome::NotOurs, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EchoPacket, AReplyGivesTtlTypeOfServiceAndTheEchoedData) {
    // 4 data bytes; index 8 is the first byte after the echo header.
    Bytes message = Icmp(0, 0, 0x1234, 5, 4);
    message[8] = 'd';
    const Bytes packet = IpPacket(Device, Host, 63, message);
    const EchoOutcome outcome = ClassifyIpPacket(Ours, packet.data(), packet.size());
    ASSERT_EQ(outcome.kind, EchoOutcome::Reply);
    EXPECT_EQ(outcome.ttl, 63);
    // 0x10 is the TOS byte every IpPacket writes.
    EXPECT_EQ(outcome.tos, 0x10);
    ASSERT_EQ(outcome.dataSize, 4u);
    EXPECT_EQ(outcome.data[0], 'd');
}

TEST(EchoPacket, APingSocketMessageMustComeFromTheDestination) {
    const Bytes reply = Icmp(0, 0, 0x1234, 5);
    // A ping socket hands over only the ICMP message. The source address and TTL come as separate
    // arguments, so a matching reply from the Router is rejected by address alone.
    const EchoOutcome ours = ClassifyEchoMessage(Ours, Device, 64, reply.data(), reply.size());
    EXPECT_EQ(ours.kind, EchoOutcome::Reply);
    EXPECT_EQ(ours.ttl, 64);
    EXPECT_EQ(ours.dataSize, 32u);
    EXPECT_EQ(ClassifyEchoMessage(Ours, Router, 64, reply.data(), reply.size()).kind,
              EchoOutcome::NotOurs);
    // 7 bytes cannot hold the 8-byte echo header.
    EXPECT_EQ(ClassifyEchoMessage(Ours, Device, 64, reply.data(), 7).kind, EchoOutcome::NotOurs);
}

struct QueuedCase {
    const char* name;
    QueuedError error;
    Bytes quoted;
    EchoOutcome::Kind kind;
    std::uint32_t status;
    std::uint32_t from;
};

class QueuedErrorCase : public ::testing::TestWithParam<QueuedCase> {};

TEST_P(QueuedErrorCase, IsClassifiedForTheEchoThatWaits) {
    const QueuedCase& c = GetParam();
    // Here quoted is the echo message the error concerns, starting at its ICMP header, with no IP
    // header before it.
    const EchoOutcome outcome =
        ClassifyQueuedError(Ours, c.error, c.quoted.data(), c.quoted.size());
    EXPECT_EQ(outcome.kind, c.kind);
    if (c.kind == EchoOutcome::Failure) {
        EXPECT_EQ(outcome.status, c.status);
        // Unlike the raw-packet table, from is checked only for failures.
        EXPECT_EQ(outcome.from, c.from);
    }
}

// A queued error carrying an ICMP origin, with the Router as offender. destination is the original
// destination, which must equal Device for the error to count.
QueuedError FromIcmp(std::uint8_t type, std::uint8_t code, std::uint32_t destination = Device) {
    QueuedError error;
    error.fromIcmp = true;
    error.type = type;
    error.code = code;
    error.hasOffender = true;
    error.offender = Router;
    error.hasOriginalDestination = true;
    error.originalDestination = destination;
    return error;
}

QueuedError Local(int errorNumber) {
    // Only the errno is set; the rest keeps QueuedError's defaults, so there is no offender and no
    // original destination.
    QueuedError error;
    error.error = static_cast<std::uint32_t>(errorNumber);
    return error;
}

INSTANTIATE_TEST_SUITE_P(
    ErrorQueue, QueuedErrorCase,
    ::testing::Values(QueuedCase{"Unreachable", FromIcmp(3, 0), Icmp(8, 0, 0x1234, 5, 0),
                                 EchoOutcome::Failure, IcmpStatusNetUnreachable, Router},
                      QueuedCase{"TtlExpired", FromIcmp(11, 0), Icmp(8, 0, 0x1234, 5, 0),
                                 EchoOutcome::Failure, IcmpStatusTtlExpiredTransit, Router},
                      QueuedCase{"Redirect", FromIcmp(5, 1), Icmp(8, 0, 0x1234, 5, 0),
                                 EchoOutcome::NotOurs, 0, 0},
                      QueuedCase{"AboutAnEarlierEcho", FromIcmp(3, 1), Icmp(8, 0, 0x1234, 4, 0),
                                 EchoOutcome::NotOurs, 0, 0},
                      QueuedCase{"AboutAnotherDestination", FromIcmp(3, 1, Router),
                                 Icmp(8, 0, 0x1234, 5, 0), EchoOutcome::NotOurs, 0, 0},
                      QueuedCase{"LocalWithoutPayload",
                                 Local(EHOSTUNREACH),
                                 {},
                                 EchoOutcome::Failure,
                                 IcmpStatusHostUnreachable,
                                 Device}),
    [](const auto& info) { return std::string(info.param.name); });

struct WaitCase {
    std::int64_t leftMs;
    int pollMs;
};

class PollWait : public ::testing::TestWithParam<WaitCase> {};

// poll() waits for ever on a negative time-out: no time left, however large or negative, may
// turn into one.
TEST_P(PollWait, IsClampedToWhatOnePollCanWait) {
    EXPECT_EQ(PollWaitMs(GetParam().leftMs), GetParam().pollMs);
}

// Values must clamp to [0, INT_MAX], not be cast. INT_MAX + 1 cast to int would turn negative, and
// UINT32_MAX + 1 cut to 32 bits would become 0, so those rows catch narrowing.
INSTANTIATE_TEST_SUITE_P(Table, PollWait,
                         ::testing::Values(WaitCase{INT64_MIN, 0}, WaitCase{-1, 0}, WaitCase{0, 0},
                                           WaitCase{1, 1}, WaitCase{100, 100},
                                           WaitCase{INT_MAX, INT_MAX},
                                           WaitCase{std::int64_t{INT_MAX} + 1, INT_MAX},
                                           WaitCase{std::int64_t{UINT32_MAX}, INT_MAX},
                                           WaitCase{std::int64_t{UINT32_MAX} + 1, INT_MAX},
                                           WaitCase{INT64_MAX, INT_MAX}));

// One control entry as the kernel lays it out; `length` overrides its cmsg_len.
Bytes ControlEntry(int level, int type, const Bytes& data,
                   std::optional<std::size_t> length = std::nullopt) {
    // cmsg_len defaults to CMSG_LEN of the data; the override lets rows claim lengths past the
    // buffer or below a header. The buffer is CMSG_SPACE long, so any padding is zero.
    cmsghdr header{};
    header.cmsg_len = length.value_or(CMSG_LEN(data.size()));
    header.cmsg_level = level;
    header.cmsg_type = type;
    Bytes entry(CMSG_SPACE(data.size()), 0);
    std::memcpy(entry.data(), &header, sizeof header);
    // CMSG_LEN(0) is the aligned header size, where CMSG_DATA would point.
    if (!data.empty()) std::memcpy(entry.data() + CMSG_LEN(0), data.data(), data.size());
    return entry;
}

// The data of an IP_RECVERR entry: the extended error and, unless `offender` is null, the
// offender's address after it.
Bytes ExtendedError(std::uint8_t origin, std::uint8_t type, std::uint8_t code, int errorNumber,
                    std::optional<std::uint32_t> offender) {
    sock_extended_err error{};
    error.ee_errno = static_cast<std::uint32_t>(errorNumber);
    error.ee_origin = origin;
    error.ee_type = type;
    error.ee_code = code;
    Bytes data(sizeof error);
    std::memcpy(data.data(), &error, sizeof error);
    if (offender) {
        sockaddr_in address{};
        // A sockaddr_in with family AF_UNSPEC marks an unknown offender in IP_RECVERR data. An
        // offender of INADDR_ANY produces one, to test that case.
        address.sin_family = *offender == INADDR_ANY ? AF_UNSPEC : AF_INET;
        address.sin_addr.s_addr = *offender;
        data.resize(sizeof error + sizeof address);
        std::memcpy(data.data() + sizeof error, &address, sizeof address);
    }
    return data;
}

Bytes Joined(Bytes first, const Bytes& then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

Bytes Cut(Bytes bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

// Turns the read result into text, so a failed EXPECT_EQ shows every field. The offender is
// printed as its raw network-order number.
std::string Described(const std::optional<QueuedError>& error) {
    if (!error) return "nothing";
    return std::string(error->fromIcmp ? "icmp" : "local") +
           " type=" + std::to_string(error->type) + " code=" + std::to_string(error->code) +
           " errno=" + std::to_string(error->error) +
           " offender=" + (error->hasOffender ? std::to_string(error->offender) : "none");
}

const Bytes UnreachableFromRouter = ExtendedError(SO_EE_ORIGIN_ICMP, 3, 1, EHOSTUNREACH, Router);
const Bytes UnreachableEntry = ControlEntry(IPPROTO_IP, IP_RECVERR, UnreachableFromRouter);
// An int TTL of 64 given as its four bytes, low byte first.
const Bytes TtlEntry = ControlEntry(IPPROTO_IP, IP_TTL, {64, 0, 0, 0});

std::string IcmpFromRouter(int type, int code, int errorNumber) {
    return "icmp type=" + std::to_string(type) + " code=" + std::to_string(code) +
           " errno=" + std::to_string(errorNumber) + " offender=" + std::to_string(Router);
}

struct ControlCase {
    const char* name;
    Bytes control;
    bool truncated;
    std::string error;  // as Described() gives it
};

// Prints the row name instead of dumping its byte vector in gtest messages.
void PrintTo(const ControlCase& row, std::ostream* out) { *out << row.name; }

class QueuedErrorControl : public ::testing::TestWithParam<ControlCase> {};

TEST_P(QueuedErrorControl, IsReadOnlyWithinTheLengthsGiven) {
    const ControlCase& c = GetParam();
    EXPECT_EQ(Described(ReadQueuedErrorControl(c.control.data(), c.control.size(), c.truncated)),
              c.error);
    // Control data need not be aligned: the same bytes one byte further on read the same.
    Bytes shifted = Joined({0}, c.control);
    // The reader gets a pointer one past a zero byte and the same length. This checks that it
    // copies headers out rather than reading them in place at an assumed alignment.
    EXPECT_EQ(Described(ReadQueuedErrorControl(shifted.data() + 1, c.control.size(), c.truncated)),
              c.error);
}

INSTANTIATE_TEST_SUITE_P(
    ErrorQueue, QueuedErrorControl,
    ::testing::Values(
        ControlCase{"IcmpErrorWithItsOffender", UnreachableEntry, false,
                    IcmpFromRouter(3, 1, EHOSTUNREACH)},
        ControlCase{"AfterAnotherEntry", Joined(TtlEntry, UnreachableEntry), false,
                    IcmpFromRouter(3, 1, EHOSTUNREACH)},
        ControlCase{"LocalErrorWithNoOffender",
                    ControlEntry(IPPROTO_IP, IP_RECVERR,
                                 ExtendedError(SO_EE_ORIGIN_LOCAL, 0, 0, EMSGSIZE, INADDR_ANY)),
                    false,
                    "local type=0 code=0 errno=" + std::to_string(EMSGSIZE) + " offender=none"},
        ControlCase{
            "EntryWithoutRoomForTheOffender",
            ControlEntry(IPPROTO_IP, IP_RECVERR,
                         ExtendedError(SO_EE_ORIGIN_ICMP, 11, 0, EHOSTUNREACH, std::nullopt)),
            false, "icmp type=11 code=0 errno=" + std::to_string(EHOSTUNREACH) + " offender=none"},
        ControlCase{"CutByTheKernel", UnreachableEntry, true, "nothing"},
        ControlCase{"EntryTooShortForTheError",
                    ControlEntry(IPPROTO_IP, IP_RECVERR,
                                 Cut(UnreachableFromRouter, sizeof(sock_extended_err) - 1)),
                    false, "nothing"},
        ControlCase{"LengthPastTheData",
                    ControlEntry(IPPROTO_IP, IP_RECVERR, UnreachableFromRouter,
                                 UnreachableEntry.size() + 1),
                    false, "nothing"},
        ControlCase{
            "LengthBelowAHeader",
            ControlEntry(IPPROTO_IP, IP_RECVERR, UnreachableFromRouter, sizeof(cmsghdr) - 1), false,
            "nothing"},
        ControlCase{
            "HugeLengthOfAnEarlierEntry",
            Joined(ControlEntry(IPPROTO_IP, IP_TTL, {64, 0, 0, 0}, SIZE_MAX), UnreachableEntry),
            false, "nothing"},
        ControlCase{"DataEndInsideTheEntry", Cut(UnreachableEntry, UnreachableEntry.size() - 1),
                    false, "nothing"},
        ControlCase{"DataEndInsideTheNextHeader",
                    Cut(Joined(TtlEntry, UnreachableEntry), TtlEntry.size() + 4), false, "nothing"},
        ControlCase{"OtherLevel", ControlEntry(IPPROTO_IPV6, IP_RECVERR, UnreachableFromRouter),
                    false, "nothing"},
        ControlCase{"OnlyTheTtl", TtlEntry, false, "nothing"},
        ControlCase{"Empty", {}, false, "nothing"},
        ControlCase{"ShorterThanAHeader", Cut(UnreachableEntry, sizeof(cmsghdr) - 1), false,
                    "nothing"}),
    [](const auto& info) { return std::string(info.param.name); });

// A null buffer yields nothing, even with a nonzero size.
TEST(EchoPacket, ErrorQueueControlDataAtNullIsNothing) {
    EXPECT_EQ(ReadQueuedErrorControl(nullptr, 0, false), std::nullopt);
    EXPECT_EQ(ReadQueuedErrorControl(nullptr, 64, false), std::nullopt);
}

struct TtlCase {
    const char* name;
    Bytes control;
    bool truncated;
    std::optional<std::uint8_t> ttl;
};

void PrintTo(const TtlCase& row, std::ostream* out) { *out << row.name; }

class ReceivedTtl : public ::testing::TestWithParam<TtlCase> {};

TEST_P(ReceivedTtl, IsReadOnlyFromAWholeEntry) {
    const TtlCase& c = GetParam();
    EXPECT_EQ(ReadReceivedTtl(c.control.data(), c.control.size(), c.truncated), c.ttl);
}

// The TTL is read only from an IP_TTL entry that holds a whole int and is not cut.
INSTANTIATE_TEST_SUITE_P(
    ReplyControl, ReceivedTtl,
    ::testing::Values(
        TtlCase{"Whole", TtlEntry, false, 64},
        TtlCase{"AfterAnotherEntry", Joined(UnreachableEntry, TtlEntry), false, 64},
        TtlCase{"Cut", TtlEntry, true, std::nullopt},
        TtlCase{"ShortEntry", ControlEntry(IPPROTO_IP, IP_TTL, {64}), false, std::nullopt},
        TtlCase{"LengthPastTheData", ControlEntry(IPPROTO_IP, IP_TTL, {64, 0, 0, 0}, 64), false,
                std::nullopt},
        TtlCase{"None", {}, false, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The machine of the refused-destination rows: a /24 with its broadcast address, a /20 whose
// entry names no broadcast address, a /31 and a /32 (no subnet broadcast), an interface that
// cannot broadcast, and the loopback.
LocalAddress Local(const char* address, const char* netmask, bool canBroadcast,
                   const char* broadcast = nullptr) {
    // With no named broadcast address, hasBroadcast is false and broadcast is 0.
    LocalAddress local{inet_addr(address), inet_addr(netmask), canBroadcast, broadcast != nullptr,
                       broadcast != nullptr ? inet_addr(broadcast) : 0};
    return local;
}

const std::vector<LocalAddress> Machine = {
    Local("198.18.0.1", "255.255.255.0", true, "198.18.0.255"),
    Local("198.18.16.7", "255.255.240.0", true),
    Local("198.18.40.0", "255.255.255.254", true),
    Local("198.18.41.5", "255.255.255.255", true),
    Local("198.18.50.1", "255.255.255.0", false),
    Local("127.0.0.1", "255.0.0.0", false),
};

struct DestinationCase {
    const char* name;
    const char* destination;
    bool refused;
};

void PrintTo(const DestinationCase& row, std::ostream* out) { *out << row.name; }

class RefusedDestination : public ::testing::TestWithParam<DestinationCase> {};

TEST_P(RefusedDestination, FollowsTheMachinesSubnets) {
    EXPECT_EQ(IsRefusedDestination(inet_addr(GetParam().destination), Machine), GetParam().refused);
}

INSTANTIATE_TEST_SUITE_P(
    Destinations, RefusedDestination,
    ::testing::Values(DestinationCase{"Unspecified", "0.0.0.0", true},
                      DestinationCase{"LimitedBroadcast", "255.255.255.255", true},
                      DestinationCase{"FirstMulticast", "224.0.0.1", true},
                      DestinationCase{"LastMulticast", "239.255.255.255", true},
                      DestinationCase{"JustBelowMulticast", "223.255.255.255", false},
                      DestinationCase{"JustAboveMulticast", "240.0.0.1", false},
                      DestinationCase{"NamedBroadcastAddress", "198.18.0.255", true},
                      DestinationCase{"HostOnTheSubnet", "198.18.0.254", false},
                      DestinationCase{"SubnetWithoutANamedBroadcast", "198.18.31.255", true},
                      DestinationCase{"HostOnThatSubnet", "198.18.31.254", false},
                      DestinationCase{"SlashThirtyOneHasNoSubnetBroadcast", "198.18.40.1", false},
                      DestinationCase{"SlashThirtyOnePeer", "198.18.40.0", false},
                      DestinationCase{"SlashThirtyTwo", "198.18.41.5", false},
                      DestinationCase{"InterfaceThatCannotBroadcast", "198.18.50.255", false},
                      DestinationCase{"LoopbackRange", "127.255.255.255", false},
                      DestinationCase{"ElsewhereEntirely", "198.19.0.255", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RefusedDestination, WithoutInterfacesOnlyTheFixedAddressesAreRefused) {
    EXPECT_TRUE(IsRefusedDestination(inet_addr("255.255.255.255"), {}));
    EXPECT_TRUE(IsRefusedDestination(inet_addr("230.1.2.3"), {}));
    EXPECT_FALSE(IsRefusedDestination(inet_addr("198.18.0.255"), {}));
}

}  // namespace
}  // namespace kelvaro::icmp
