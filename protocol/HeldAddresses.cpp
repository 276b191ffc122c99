#include "HeldAddresses.h"

#include <algorithm>

namespace kelvaro {

std::vector<HeldAddress> HeldByOtherHosts(const ProbeResult& probe,
                                          const std::vector<Ipv4Address>& foundCurrentAddresses) {
    std::vector<HeldAddress> held;
    for (const ProbeAnswer& answer : probe.answers) {
        if (answer.claimedBy.empty()) continue;
        if (std::find(foundCurrentAddresses.begin(), foundCurrentAddresses.end(),
                      answer.target.address) != foundCurrentAddresses.end())
            continue;
        held.push_back({answer.target, answer.claimedBy.front(), answer.claimedBy});
    }
    return held;
}

std::optional<MacAddress> HolderOf(const std::vector<HeldAddress>& held,
                                   const Ipv4Address& address) {
    const auto found = std::find_if(held.begin(), held.end(), [&](const HeldAddress& h) {
        return h.target.address == address;
    });
    if (found == held.end()) return std::nullopt;
    return found->heldBy;
}

}  // namespace kelvaro
