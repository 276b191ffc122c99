/*
 * Packs and unpacks the 28-byte IPv4-over-Ethernet ARP packet at fixed offsets, builds the probe
 * for an address, and reads which address a received packet claims. EncodeArp writes the fixed
 * header and then the four addresses. DecodeArp checks the header and operation before copying the
 * addresses out. Two-byte numbers are big-endian both ways.
 */
#include "ArpPacket.h"

#include <algorithm>

namespace kelvaro {
namespace {

constexpr std::uint16_t EthernetHardware = 1;
constexpr std::uint16_t Ipv4Protocol = 0x0800;
// Each IPv4 address follows its 6-byte hardware address: 8+6=14 and 18+6=24, and 24+4 ends at 28.
constexpr std::size_t SenderMacAt = 8;
constexpr std::size_t SenderIpAt = 14;
constexpr std::size_t TargetMacAt = 18;
constexpr std::size_t TargetIpAt = 24;

// High byte first: 0x0800 becomes 0x08, 0x00.
void PutNumber(ArpBytes& bytes, std::size_t at, std::uint16_t value) {
    bytes[at] = static_cast<std::uint8_t>(value >> 8);
    bytes[at + 1] = static_cast<std::uint8_t>(value & 0xFF);
}

// Reads data[at+1], so callers must have checked the size first; DecodeArp does so before any
// read.
std::uint16_t NumberAt(const std::uint8_t* data, std::size_t at) {
    return static_cast<std::uint16_t>((data[at] << 8) | data[at + 1]);
}

template <std::size_t N>
void Put(ArpBytes& bytes, std::size_t at, const std::array<std::uint8_t, N>& value) {
    std::copy(value.begin(), value.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

template <std::size_t N>
std::array<std::uint8_t, N> Take(const std::uint8_t* data, std::size_t at) {
    std::array<std::uint8_t, N> value{};
    std::copy(data + at, data + at + N, value.begin());
    return value;
}

}  // namespace

ArpBytes EncodeArp(const ArpPacket& packet) {
    ArpBytes bytes{};
    PutNumber(bytes, 0, EthernetHardware);
    PutNumber(bytes, 2, Ipv4Protocol);
    // These lengths match the 6-byte MacAddress and 4-byte Ipv4Address copied in below.
    bytes[4] = 6;
    bytes[5] = 4;
    PutNumber(bytes, 6, packet.operation);
    Put(bytes, SenderMacAt, packet.senderMac);
    Put(bytes, SenderIpAt, packet.senderIp);
    Put(bytes, TargetMacAt, packet.targetMac);
    Put(bytes, TargetIpAt, packet.targetIp);
    return bytes;
}

ArpPacket ProbeFor(const Ipv4Address& address, const MacAddress& own) {
    // The AnyAddress sender is what makes this a probe; ClaimedAddress then takes the target
    // address as the one claimed.
    return {ArpRequest, own, AnyAddress, MacAddress{}, address};
}

std::optional<ArpPacket> DecodeArp(const std::uint8_t* data, std::size_t size) {
    if (data == nullptr || size < ArpPacketSize) return std::nullopt;
    if (NumberAt(data, 0) != EthernetHardware || NumberAt(data, 2) != Ipv4Protocol ||
        data[4] != 6 || data[5] != 4)
        return std::nullopt;
    ArpPacket packet;
    packet.operation = NumberAt(data, 6);
    if (packet.operation != ArpRequest && packet.operation != ArpReply) return std::nullopt;
    packet.senderMac = Take<6>(data, SenderMacAt);
    packet.senderIp = Take<4>(data, SenderIpAt);
    packet.targetMac = Take<6>(data, TargetMacAt);
    packet.targetIp = Take<4>(data, TargetIpAt);
    return packet;
}

std::optional<Ipv4Address> ClaimedAddress(const ArpPacket& packet) {
    // A zero sender, or a group sender such as the broadcast FF:FF:FF:FF:FF:FF with its odd first
    // byte, shows no host.
    if (packet.senderMac == MacAddress{} || (packet.senderMac[0] & 0x01) != 0) return std::nullopt;
    if (packet.senderIp != AnyAddress) return packet.senderIp;
    if (packet.operation == ArpRequest && packet.targetIp != AnyAddress) return packet.targetIp;
    // A reply with a zero sender, or a request with zero sender and target, claims nothing.
    return std::nullopt;
}

}  // namespace kelvaro
