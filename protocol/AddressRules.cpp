#include "AddressRules.h"

#include <cstdint>

#include "ConfigDatagram.h"

namespace kelvaro {
namespace {

std::uint32_t ToNumber(const Ipv4Address& address) {
    return (std::uint32_t{address[0]} << 24) | (std::uint32_t{address[1]} << 16) |
           (std::uint32_t{address[2]} << 8) | std::uint32_t{address[3]};
}

}  // namespace

std::string DottedQuad(const Ipv4Address& address) { return FormatDottedQuad(address.data()); }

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
    if (!IsContiguousMask(mask))
        problems.push_back("mask " + DottedQuad(mask) + " is not contiguous");

    const std::uint32_t hostBits = ~bits;
    // With fewer than two host bits there is no network or broadcast address (point-to-point
    // /31 links, single-host /32).
    const bool hasNetworkAndBroadcast = IsContiguousMask(mask) && hostBits >= 3;
    if (hasNetworkAndBroadcast && (address & hostBits) == 0)
        problems.push_back("address " + DottedQuad(ip) + " is the network address of mask " +
                           DottedQuad(mask));
    if (hasNetworkAndBroadcast && (address & hostBits) == hostBits)
        problems.push_back("address " + DottedQuad(ip) + " is the broadcast address of mask " +
                           DottedQuad(mask));
    if (gateway && ToNumber(*gateway) != 0 && (ToNumber(*gateway) & bits) != (address & bits))
        problems.push_back("gateway " + DottedQuad(*gateway) + " is outside the subnet of " +
                           DottedQuad(ip) + " with mask " + DottedQuad(mask));
    return problems;
}

}  // namespace kelvaro
