// ARP packets heard during an address-conflict probe, over the fake link layer: the parser on
// every packet, and the probe's answers for three addresses on two interfaces.

#include <algorithm>
#include <vector>

#include "ArpPacket.h"
#include "ArpProbe.h"
#include "FakeLinkLayer.h"
#include "FuzzInput.h"

using namespace kelvaro;

namespace {

constexpr MacAddress OwnEth0{0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
constexpr MacAddress OwnEth1{0x02, 0x00, 0x00, 0x00, 0x00, 0x02};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::InputReader input(data, size);
    testing::FakeLinkLayer link;
    link.hardware = {{2, OwnEth0}, {3, OwnEth1}};
    while (!input.Empty()) {
        const fuzz::ScriptedDatagram packet = fuzz::ReadScriptedDatagram(input);
        if (const auto decoded = DecodeArp(packet.bytes.data(), packet.bytes.size())) {
            // What was read is what the bytes said: encoded again, it gives back their first 28.
            const ArpBytes again = EncodeArp(*decoded);
            FUZZ_CHECK(std::equal(again.begin(), again.end(), packet.bytes.begin()));
            if (const auto claimed = ClaimedAddress(*decoded)) FUZZ_CHECK(*claimed != AnyAddress);
        } else {
            FUZZ_CHECK(packet.bytes.size() < ArpPacketSize || packet.bytes[0] != 0 ||
                       packet.bytes[1] != 1 || packet.bytes[2] != 8 || packet.bytes[3] != 0 ||
                       packet.bytes[4] != 6 || packet.bytes[5] != 4 || packet.bytes[6] != 0 ||
                       (packet.bytes[7] != 1 && packet.bytes[7] != 2));
        }
        if (packet.fails)
            link.heard.push_back({std::nullopt, packet.afterMs, packet.interfaceIndex});
        else
            link.Hear(packet.bytes, packet.interfaceIndex, packet.afterMs);
    }

    const std::vector<ProbeTarget> targets{{{198, 18, 0, 101}, 2},
                                           {{198, 18, 0, 102}, 2},
                                           {{198, 18, 0, 101}, 3},
                                           {{198, 18, 0, 9}, 1}};
    const std::int64_t start = link.nowMs;
    const ProbeResult result = ProbeAddresses(link, link, targets);

    FUZZ_CHECK(result.skipped.empty());
    FUZZ_CHECK(result.answers.size() == targets.size());
    FUZZ_CHECK(link.nowMs - start <= ProbeListenMs);
    FUZZ_CHECK(link.closed == link.opened);
    FUZZ_CHECK(!result.answers[3].notProbed.empty() && result.answers[3].claimedBy.empty());
    for (std::size_t i = 0; i < targets.size(); ++i) {
        FUZZ_CHECK(result.answers[i].target == targets[i]);
        const std::vector<MacAddress>& claims = result.answers[i].claimedBy;
        for (std::size_t c = 0; c < claims.size(); ++c) {
            // No claim is the machine's own, none a group address, none named twice.
            FUZZ_CHECK(claims[c] != OwnEth0 && claims[c] != OwnEth1);
            FUZZ_CHECK((claims[c][0] & 0x01) == 0 && claims[c] != MacAddress{});
            FUZZ_CHECK(std::count(claims.begin(), claims.end(), claims[c]) == 1);
        }
    }
    return 0;
}
