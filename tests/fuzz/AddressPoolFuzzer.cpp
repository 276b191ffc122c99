// Address pools over arbitrary input: four bytes of mask, a byte that says whether a gateway
// follows (and its four bytes), a byte for how many of this machine's addresses follow (up to 3,
// four bytes each), then the range text. Checking must end without a crash; a pool it accepts
// has no problem, reads back from its own text, runs upward within one subnet of the mask and
// holds neither the gateway nor a machine address; a refused range has problems, each one line
// that begins with "pool ".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "AddressPool.h"
#include "FuzzInput.h"

using namespace kelvaro;

namespace {

Ipv4Address AddressFrom(fuzz::InputReader& input) {
    Ipv4Address a{};
    for (auto& b : a) b = input.Byte();
    return a;
}

std::uint32_t Number(const Ipv4Address& a) {
    return std::uint32_t{a[0]} << 24 | std::uint32_t{a[1]} << 16 | std::uint32_t{a[2]} << 8 | a[3];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::InputReader input(data, size);
    const Ipv4Address mask = AddressFrom(input);
    std::optional<Ipv4Address> gateway;
    if (input.Byte() & 1) gateway = AddressFrom(input);
    std::vector<Ipv4Address> machine;
    for (int n = input.Byte() % 4; n > 0; --n) machine.push_back(AddressFrom(input));
    const std::vector<std::uint8_t> rest = input.Rest();
    const std::string range(rest.begin(), rest.end());

    const PoolCheck check = ParseAddressPool(range, mask, gateway, machine);
    if (!check.pool) {
        FUZZ_CHECK(!check.problems.empty());
        for (const std::string& problem : check.problems) {
            FUZZ_CHECK(problem.rfind("pool ", 0) == 0);
            FUZZ_CHECK(problem.find('\n') == std::string::npos ||
                       range.find('\n') != std::string::npos);
        }
        return 0;
    }
    FUZZ_CHECK(check.problems.empty());
    const AddressPool& pool = *check.pool;
    FUZZ_CHECK(pool.mask == mask);
    const std::uint32_t first = Number(pool.first), last = Number(pool.last), m = Number(mask);
    FUZZ_CHECK(first <= last);
    FUZZ_CHECK((first & m) == (last & m));
    const auto inside = [&](const Ipv4Address& a) {
        return Number(a) >= first && Number(a) <= last;
    };
    if (pool.gateway) FUZZ_CHECK(!inside(*pool.gateway));
    for (const Ipv4Address& a : machine) FUZZ_CHECK(!inside(a));
    // The pool's own text reads as the same pool.
    const PoolCheck again = ParseAddressPool(FormatPool(pool), mask, gateway, machine);
    FUZZ_CHECK(again.pool == check.pool);
    return 0;
}
