// The echo library's classification of what a socket hands it: a whole IPv4 packet from a raw
// socket, an ICMP message from a ping socket, or an entry of a ping socket's error queue.
//
// Input: u8 which (0: IP packet, 1: ICMP message, 2: queued error, 3: an error queue's control
// data, 4: a reply's control data; the value modulo 5),
// u16 identifier, u16 sequence, 4 bytes destination, 4 bytes source, u8 ttl, then for a queued
// error u8 flags (bit 0 from ICMP, bit 1 offender given, bit 2 original destination given),
// u8 type, u8 code, u8 errno, 4 bytes offender, 4 bytes original destination; the rest is the
// packet, the message or the quoted request. Control data starts with a u8 whose bit 0 says the
// kernel cut it short (MSG_CTRUNC).

#include <cstring>
#include <optional>
#include <vector>

#include "EchoPacket.h"
#include "FuzzInput.h"
#include "IcmpEcho.h"

using namespace kelvaro::icmp;

namespace {

std::uint32_t ReadAddress(kelvaro::fuzz::InputReader& input) {
    const std::vector<std::uint8_t> bytes = input.Bytes(4);
    std::uint32_t address = 0;
    if (!bytes.empty()) std::memcpy(&address, bytes.data(), bytes.size());
    return address;
}

void CheckOutcome(const EchoOutcome& outcome, const EchoMatch& echo,
                  const std::vector<std::uint8_t>& packet) {
    switch (outcome.kind) {
        case EchoOutcome::NotOurs:
            FUZZ_CHECK(outcome.data == nullptr && outcome.dataSize == 0);
            break;
        case EchoOutcome::Reply:
            // Only the host pinged answers, and its data lies at the end of what was received.
            FUZZ_CHECK(outcome.from == echo.destination);
            FUZZ_CHECK(outcome.data >= packet.data());
            FUZZ_CHECK(outcome.data + outcome.dataSize == packet.data() + packet.size());
            break;
        case EchoOutcome::Failure:
            FUZZ_CHECK(outcome.status != IcmpStatusSuccess);
            FUZZ_CHECK(outcome.data == nullptr);
            break;
        default:
            FUZZ_CHECK(false);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kelvaro::fuzz::InputReader input(data, size);
    const int which = input.Byte() % 5;
    EchoMatch echo;
    echo.identifier = input.Word();
    echo.sequence = input.Word();
    echo.destination = ReadAddress(input);
    const std::uint32_t source = ReadAddress(input);
    const std::uint8_t ttl = input.Byte();

    if (which == 0) {
        // A buffer of exactly the packet's size: a read past its end is caught.
        const std::vector<std::uint8_t> packet = input.Rest();
        CheckOutcome(ClassifyIpPacket(echo, packet.data(), packet.size()), echo, packet);
    } else if (which == 1) {
        const std::vector<std::uint8_t> message = input.Rest();
        const EchoOutcome outcome =
            ClassifyEchoMessage(echo, source, ttl, message.data(), message.size());
        CheckOutcome(outcome, echo, message);
        FUZZ_CHECK(outcome.kind != EchoOutcome::Failure);
        if (outcome.kind == EchoOutcome::Reply) FUZZ_CHECK(outcome.ttl == ttl);

        // Our own request for this data, answered, is recognised as the reply, and its checksum
        // sums to zero.
        const std::vector<std::uint8_t> request =
            BuildEchoRequest(echo, message.data(), message.size(), true);
        FUZZ_CHECK(InternetChecksum(request.data(), request.size()) == 0);
        std::vector<std::uint8_t> reply = request;
        reply[0] = EchoReplyType;
        const EchoOutcome answered =
            ClassifyEchoMessage(echo, echo.destination, ttl, reply.data(), reply.size());
        FUZZ_CHECK(answered.kind == EchoOutcome::Reply);
        FUZZ_CHECK(answered.dataSize == message.size());
        FUZZ_CHECK(message.empty() ||
                   std::memcmp(answered.data, message.data(), message.size()) == 0);
    } else if (which == 3) {
        const bool truncated = (input.Byte() & 0x01) != 0;
        const std::vector<std::uint8_t> control = input.Rest();
        const std::optional<QueuedError> error =
            ReadQueuedErrorControl(control.data(), control.size(), truncated);
        if (truncated) FUZZ_CHECK(!error);
        if (error) {
            // Whatever the entry says, it is never a reply to the request it concerns.
            const std::vector<std::uint8_t> request = BuildEchoRequest(echo, nullptr, 0, true);
            const EchoOutcome outcome =
                ClassifyQueuedError(echo, *error, request.data(), request.size());
            CheckOutcome(outcome, echo, request);
            FUZZ_CHECK(outcome.kind != EchoOutcome::Reply);
        }
    } else if (which == 4) {
        const bool truncated = (input.Byte() & 0x01) != 0;
        const std::vector<std::uint8_t> control = input.Rest();
        const std::optional<std::uint8_t> received =
            ReadReceivedTtl(control.data(), control.size(), truncated);
        if (truncated) FUZZ_CHECK(!received);
    } else {
        QueuedError error;
        const std::uint8_t flags = input.Byte();
        error.fromIcmp = (flags & 0x01) != 0;
        error.hasOffender = (flags & 0x02) != 0;
        error.hasOriginalDestination = (flags & 0x04) != 0;
        error.type = input.Byte();
        error.code = input.Byte();
        error.error = input.Byte();
        error.offender = ReadAddress(input);
        error.originalDestination = ReadAddress(input);
        const std::vector<std::uint8_t> quoted = input.Rest();
        const EchoOutcome outcome = ClassifyQueuedError(echo, error, quoted.data(), quoted.size());
        CheckOutcome(outcome, echo, quoted);
        FUZZ_CHECK(outcome.kind != EchoOutcome::Reply);
    }
    return 0;
}
