/*
 * Turns an ARP probe's answers into the addresses other hosts hold, then finds one address's
 * holder in that list. HolderOf takes the vector HeldByOtherHosts returns and searches it front to
 * back, so the first matching entry wins.
 */
#include "HeldAddresses.h"

#include <algorithm>
#include <set>

namespace kelvaro {

std::vector<HeldAddress> HeldByOtherHosts(const ProbeResult& probe,
                                          const std::vector<Ipv4Address>& foundCurrentAddresses) {
    std::vector<HeldAddress> held;
    const std::set<Ipv4Address> found(foundCurrentAddresses.begin(), foundCurrentAddresses.end());
    for (const ProbeAnswer& answer : probe.answers) {
        // Unanswered targets are never held.
        if (answer.claimedBy.empty()) continue;
        if (found.count(answer.target.address) != 0) continue;
        // heldBy repeats the first claimer in the list.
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
