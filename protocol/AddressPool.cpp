/*
 * Checks a FIRST-LAST address range against a subnet mask, a gateway and this machine's addresses,
 * collecting every problem found as a readable sentence, and hands out a pool's addresses to
 * devices. ParseAddressPool sets the pool only when no problem is found. AllocateFromPool walks a
 * pool upward from its first address, passing over held and skipped addresses.
 * PoolAllocation::Shortage words the devices left without an address.
 */
#include "AddressPool.h"

#include <algorithm>
#include <cstdint>
#include <set>

#include "AddressRules.h"

namespace kelvaro {
namespace {

// Both ends of a range can break the same rule; this keeps such a problem from being listed twice.
void AddOnce(std::vector<std::string>& problems, const std::string& problem) {
    if (std::find(problems.begin(), problems.end(), problem) == problems.end())
        problems.push_back(problem);
}

std::string Plural(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

std::string FormatPool(const AddressPool& pool) {
    return FormatAddress(pool.first) + "-" + FormatAddress(pool.last);
}

PoolCheck ParseAddressPool(std::string_view range, const Ipv4Address& mask,
                           const std::optional<Ipv4Address>& gateway,
                           const std::vector<Ipv4Address>& machineAddresses) {
    PoolCheck check;
    const std::string text(range);
    // The range is split at its first dash. Text with no dash, or with a half that does not parse
    // as an address, gives one problem and no pool.
    const std::size_t dash = range.find('-');
    const std::optional<Ipv4Address> first =
        dash == std::string_view::npos ? std::nullopt : ParseAddress(range.substr(0, dash));
    const std::optional<Ipv4Address> last =
        dash == std::string_view::npos ? std::nullopt : ParseAddress(range.substr(dash + 1));
    if (!first || !last) {
        check.problems.push_back("pool '" + text +
                                 "' is not two addresses joined by '-' (FIRST-LAST, e.g. "
                                 "198.18.0.100-198.18.0.199)");
        return check;
    }
    const AddressPool pool{*first, *last, mask, gateway};
    const std::string name = "pool " + FormatPool(pool);
    const std::uint32_t low = ToNumber(*first), high = ToNumber(*last);
    if (low > high) {
        check.problems.push_back(name + " is reversed: its first address is above its last");
        return check;
    }

    // Used as a number: a /30 mask gives 3, a /31 gives 1 and a /32 gives 0.
    const std::uint32_t hostBits = ~ToNumber(mask);
    if (IsContiguousMask(mask) && !InOneSubnet(*first, *last, mask)) {
        // Where it crosses, it holds the first subnet's broadcast address and the next one's
        // network address (a /31 or /32 mask gives its subnets neither).
        const std::uint32_t broadcast = ToNumber(SubnetBroadcast(*first, mask));
        std::string why =
            FormatAddress(*first) + " and " + FormatAddress(*last) + " lie in different subnets";
        if (hostBits >= 3)
            why = "it holds the broadcast address " + FormatAddress(FromNumber(broadcast)) +
                  " and the network address " + FormatAddress(FromNumber(broadcast + 1));
        check.problems.push_back(name + " crosses the subnet of mask " + FormatAddress(mask) +
                                 ": " + why);
    }

    for (const Ipv4Address& end : {*first, *last})
        for (const std::string& problem : AddressRuleProblems(end, mask, gateway))
            AddOnce(check.problems, name + ": " + problem);

    // A zero gateway counts as none here.
    if (gateway && ToNumber(*gateway) != 0 && ToNumber(*gateway) >= low &&
        ToNumber(*gateway) <= high)
        check.problems.push_back(name + " holds the gateway " + FormatAddress(*gateway));
    std::set<std::uint32_t> named;
    for (const Ipv4Address& own : machineAddresses) {
        const std::uint32_t number = ToNumber(own);
        // The set reports an address of this machine once, even when it is listed more than once.
        if (number >= low && number <= high && named.insert(number).second)
            check.problems.push_back(name + " holds this machine's address " + FormatAddress(own));
    }
    // A pool with any problem at all is left unset, so callers can test the pool alone.
    if (check.problems.empty()) check.pool = pool;
    return check;
}

std::string PoolAllocation::Shortage(const AddressPool& pool) const {
    // An empty string means every device got an address.
    if (unassigned.empty()) return {};
    const std::size_t devices = assigned.size() + unassigned.size();
    return "pool " + FormatPool(pool) + " has " +
           Plural(freeAddresses, "free address", "free addresses") + " for " +
           Plural(devices, "device", "devices") + ": " + std::to_string(unassigned.size()) +
           " short";
}

PoolAllocation AllocateFromPool(const AddressPool& pool, const std::vector<MacAddress>& devices,
                                PoolOrder order, const std::vector<Ipv4Address>& held,
                                const std::vector<Ipv4Address>& skipped) {
    std::vector<MacAddress> queue;
    // Duplicate MACs are dropped, keeping the order of their first appearance.
    for (const MacAddress& mac : devices)
        if (std::find(queue.begin(), queue.end(), mac) == queue.end()) queue.push_back(mac);
    if (order == PoolOrder::Mac) std::sort(queue.begin(), queue.end());

    std::set<std::uint32_t> taken;
    for (const Ipv4Address& address : held) taken.insert(ToNumber(address));
    for (const Ipv4Address& address : skipped) taken.insert(ToNumber(address));

    PoolAllocation allocation;
    std::uint64_t next = ToNumber(pool.first);
    const std::uint64_t end = ToNumber(pool.last);
    for (const MacAddress& mac : queue) {
        while (next <= end && taken.contains(static_cast<std::uint32_t>(next))) ++next;
        if (next > end) {
            allocation.unassigned.push_back(mac);
            continue;
        }
        allocation.assigned.push_back({mac, FromNumber(static_cast<std::uint32_t>(next))});
        ++next;
    }
    // Once a device is left unassigned, every later device is too. In a shortage the assigned
    // count is therefore the number of free addresses the pool had.
    allocation.freeAddresses = allocation.assigned.size();
    return allocation;
}

}  // namespace kelvaro
