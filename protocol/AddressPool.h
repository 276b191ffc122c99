#pragma once

// Address pools: a run of addresses handed to devices one after the other, as a site is
// commissioned. A pool is checked as a whole before any device gets an address from it, since a
// device given its subnet's network or broadcast address, an address past its subnet, or this
// machine's address is lost to the network or takes another host's place.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DeviceRecord.h"
#include "SocketLayer.h"

namespace kelvaro {

struct AddressPool {
    Ipv4Address first{};
    Ipv4Address last{};
    Ipv4Address mask{};
    std::optional<Ipv4Address> gateway;  // none given, or 0.0.0.0: none
    bool operator==(const AddressPool&) const = default;
};

// "198.18.0.100-198.18.0.199".
std::string FormatPool(const AddressPool& pool);

struct PoolCheck {
    std::optional<AddressPool> pool;    // set when there is no problem
    std::vector<std::string> problems;  // each one line that names the rule; empty when set
};

// Reads `range` ("FIRST-LAST": two dotted quads joined by one '-', nothing else) with `mask` and
// `gateway`, and checks it as a whole:
//  - the range reads, and its first address is not above its last;
//  - first and last pass the address rules (AddressRuleProblems: usable addresses, neither the
//    subnet's network nor its broadcast address, a contiguous mask, a gateway inside their
//    subnet);
//  - first and last lie in one subnet of the mask, so that no address between them is a
//    network or broadcast address either;
//  - no address of the range is the gateway or one of `machineAddresses` (this machine's own).
// Each problem is one line that begins with "pool FIRST-LAST".
// A range that does not read, or is reversed, gets that one problem; otherwise every rule it
// breaks is named.
PoolCheck ParseAddressPool(std::string_view range, const Ipv4Address& mask,
                           const std::optional<Ipv4Address>& gateway,
                           const std::vector<Ipv4Address>& machineAddresses);

// The order in which devices take addresses from a pool.
enum class PoolOrder {
    Mac,      // by MAC address, lowest first
    Arrival,  // in the order the devices answered the search
};

struct PoolAssignment {
    MacAddress mac{};
    Ipv4Address address{};
    bool operator==(const PoolAssignment&) const = default;
};

struct PoolAllocation {
    std::vector<PoolAssignment> assigned;  // in the order the devices took addresses
    std::vector<MacAddress> unassigned;    // the devices the pool had no address left for
    std::size_t freeAddresses = 0;         // free addresses the pool had, up to the devices' count
    // Empty when every device got an address; else one line: "pool 198.18.0.100-198.18.0.101
    // has 2 free addresses for 5 devices: 3 short".
    std::string Shortage(const AddressPool& pool) const;
};

// Gives each device of `devices` (listed in the order they answered) the next free address of
// `pool`, in `order`, lowest address first. Free means in neither `held` (the addresses found
// devices hold now or after their reboot, and this machine's) nor `skipped` (addresses a probe
// found held by another host). Every device appears once; a MAC listed twice takes one address.
// Devices the pool cannot serve are left unassigned; nothing is handed out twice.
//
// With a probe: allocate, probe the addresses handed out, add those found held to `skipped`,
// and allocate again, until a probe finds none held or the pool runs short.
PoolAllocation AllocateFromPool(const AddressPool& pool, const std::vector<MacAddress>& devices,
                                PoolOrder order, const std::vector<Ipv4Address>& held,
                                const std::vector<Ipv4Address>& skipped = {});

}  // namespace kelvaro
