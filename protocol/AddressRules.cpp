/*
 * Converts between four-byte addresses and 32-bit numbers with the first byte highest, and builds
 * each subnet test on that form: same subnet, broadcast address, prefix length and the mask of a
 * prefix. AddressRuleProblems collects every broken rule as one sentence each, rather than
 * stopping at the first. It relies on IsContiguousMask, InOneSubnet and a file-local test for
 * address blocks no device may take. None of the functions keeps any state.
 */
#include "AddressRules.h"

#include <algorithm>
#include <cstdint>

#include "DeviceRecord.h"

namespace kelvaro {

std::uint32_t ToNumber(const Ipv4Address& address) {
    return (std::uint32_t{address[0]} << 24) | (std::uint32_t{address[1]} << 16) |
           (std::uint32_t{address[2]} << 8) | std::uint32_t{address[3]};
}

Ipv4Address FromNumber(std::uint32_t number) {
    return {static_cast<std::uint8_t>(number >> 24), static_cast<std::uint8_t>(number >> 16),
            static_cast<std::uint8_t>(number >> 8), static_cast<std::uint8_t>(number)};
}

bool InOneSubnet(const Ipv4Address& a, const Ipv4Address& b, const Ipv4Address& mask) {
    const std::uint32_t bits = ToNumber(mask);
    return (ToNumber(a) & bits) == (ToNumber(b) & bits);
}

Ipv4Address SubnetBroadcast(const Ipv4Address& address, const Ipv4Address& mask) {
    return FromNumber(ToNumber(address) | ~ToNumber(mask));
}

int PrefixLength(const Ipv4Address& mask) {
    int length = 0;
    for (std::uint8_t byte : mask)
        for (int bit = 7; bit >= 0; --bit) length += (byte >> bit) & 1;
    return length;
}

Ipv4Address MaskOfPrefix(int length) {
    // Lengths of 0 or below are handled apart because shifting a 32-bit value by 32 is undefined,
    // and lengths above 32 are clamped. For 24 the shift gives 0xFFFFFF00.
    return FromNumber(length <= 0 ? 0 : ~std::uint32_t{0} << (32 - std::min(length, 32)));
}

namespace {

// Why a device cannot take `address` as its own, or nullptr.
const char* UnusableAddress(std::uint32_t address) {
    if ((address >> 24) == 0) return "in 0.0.0.0/8, which means this network";
    if ((address >> 24) == 127) return "a loopback address (127.0.0.0/8)";
    if (address == 0xFFFFFFFFu) return "the limited broadcast address";
    if ((address >> 28) == 0xE) return "a multicast address (224.0.0.0/4)";
    if ((address >> 28) == 0xF) return "a reserved address (240.0.0.0/4)";
    return nullptr;
}

}  // namespace

bool IsContiguousMask(const Ipv4Address& mask) {
    const std::uint32_t bits = ToNumber(mask);
    // The zeros below the ones, inverted, are a run of ones from bit 0: adding one clears them all.
    const std::uint32_t hostBits = ~bits;
    return (hostBits & (hostBits + 1)) == 0;
}

std::vector<std::string> AddressRuleProblems(const Ipv4Address& ip, const Ipv4Address& mask,
                                             const std::optional<Ipv4Address>& gateway) {
    std::vector<std::string> problems;
    const std::uint32_t address = ToNumber(ip);
    const std::uint32_t bits = ToNumber(mask);
    const std::string ipText = FormatAddress(ip), maskText = FormatAddress(mask);
    if (const char* why = UnusableAddress(address))
        problems.push_back("address " + ipText + " is " + why);
    const bool contiguous = IsContiguousMask(mask);
    if (!contiguous) problems.push_back("mask " + maskText + " is not contiguous");
    if (bits == 0) problems.push_back("mask 0.0.0.0 leaves the device no subnet");
    if (bits == 0xFFFFFFFFu)
        problems.push_back("mask 255.255.255.255 leaves the device alone on its subnet");

    const std::uint32_t hostBits = ~bits;
    // With fewer than two host bits there is no network or broadcast address (point-to-point
    // /31 links).
    const bool hasNetworkAndBroadcast = contiguous && hostBits >= 3;
    if (hasNetworkAndBroadcast && (address & hostBits) == 0)
        problems.push_back("address " + ipText + " is the network address of mask " + maskText);
    if (hasNetworkAndBroadcast && (address & hostBits) == hostBits)
        problems.push_back("address " + ipText + " is the broadcast address of mask " + maskText);
    if (!gateway || ToNumber(*gateway) == 0) return problems;

    const std::uint32_t route = ToNumber(*gateway);
    const std::string gatewayText = FormatAddress(*gateway);
    // The three gateway tests exclude one another, so at most one gateway problem is reported. A
    // gateway outside the subnet is not also tested as its network or broadcast address.
    if (!InOneSubnet(*gateway, ip, mask)) {
        problems.push_back("gateway " + gatewayText + " is outside the subnet of " + ipText +
                           " with mask " + maskText);
    } else if (hasNetworkAndBroadcast && (route & hostBits) == 0) {
        problems.push_back("gateway " + gatewayText + " is the network address of its subnet");
    } else if (hasNetworkAndBroadcast && (route & hostBits) == hostBits) {
        problems.push_back("gateway " + gatewayText + " is the broadcast address of its subnet");
    }
    return problems;
}

}  // namespace kelvaro
