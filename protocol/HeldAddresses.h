#pragma once

// What an address-conflict probe means for a write: which of the new addresses another host
// already holds. A found device answers ARP for its own current address, and so does the
// partner of a swap; the device rules judge those, so their answers are no conflict here.

#include <optional>
#include <vector>

#include "ArpProbe.h"
#include "SocketLayer.h"

namespace kelvaro {

// A probed address that another host holds.
struct HeldAddress {
    ProbeTarget target;
    MacAddress heldBy{};                // the first host that claimed it
    std::vector<MacAddress> claimedBy;  // every host that did, the first first
    bool operator==(const HeldAddress&) const = default;
};

// The probe's answers that show an address held by another host: claimed by some host while no
// found device reports the address as its current one. One for each such answer, in the
// probe's order. An address that was not probed (the probe was skipped, or it could not go out)
// is not held: the caller says so from `probe`.
std::vector<HeldAddress> HeldByOtherHosts(const ProbeResult& probe,
                                          const std::vector<Ipv4Address>& foundCurrentAddresses);

// The host that holds `address` among `held`, whatever the interface; nullopt when none does.
std::optional<MacAddress> HolderOf(const std::vector<HeldAddress>& held,
                                   const Ipv4Address& address);

}  // namespace kelvaro
