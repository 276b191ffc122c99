// Founded recognition, storage and the list caption, driven through the search over the fake
// socket layer: the input scripts the datagrams that arrive while the search listens.
//
// Input: one settings byte (bit 0: search only interface "lab0", so that replies arriving on
// another interface are passed over), then scripted datagrams (FuzzInput.h).

#include <algorithm>
#include <cstring>
#include <string>

#include "ConfigDatagram.h"
#include "DeviceSearch.h"
#include "FakePlatform.h"
#include "FuzzInput.h"

using namespace kelvaro;
using kelvaro::testing::FakePlatform;

namespace {

// The reply header as the devices send it, written out here rather than taken from the code
// under test.
constexpr char FoundedBytes[] = "Dravomek20Lux-2-Founded";  // 23 characters and the NUL

const Ipv4Endpoint Senders[] = {
    {{198, 18, 0, 11}, 5002}, {{198, 18, 0, 12}, 5002}, {{10, 1, 2, 3}, 5002}, {{0, 0, 0, 0}, 0}};

bool LooksFounded(const std::vector<std::uint8_t>& bytes) {
    return bytes.size() >= sizeof FoundedBytes &&
           std::memcmp(bytes.data(), FoundedBytes, sizeof FoundedBytes) == 0;
}

// Which scripted datagrams the search takes: those that arrive within the listening time (up
// to its end), and fit its buffer, in order. Those still queued at the end are read without
// waiting, until a receive fails there (a failure, or a datagram too long for the fake's buffer).
std::vector<const fuzz::ScriptedDatagram*> ArrivingInTime(
    const std::vector<fuzz::ScriptedDatagram>& script) {
    std::vector<const fuzz::ScriptedDatagram*> taken;
    std::int64_t at = 0;
    for (const auto& datagram : script) {
        if (at + datagram.afterMs > SearchListenMs) break;
        const bool atTheEnd = at >= SearchListenMs;  // read after the listen, without a wait
        at += datagram.afterMs;
        const bool read = !datagram.fails && datagram.bytes.size() <= SearchReceiveBufferSize;
        if (read) taken.push_back(&datagram);
        if (atTheEnd && !read) break;
    }
    return taken;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::InputReader input(data, size);
    const bool filtered = (input.Byte() & 0x01) != 0;
    std::vector<fuzz::ScriptedDatagram> script;
    while (!input.Empty()) script.push_back(fuzz::ReadScriptedDatagram(input));

    FakePlatform fake;
    const std::int64_t start = fake.nowMs;
    fake.interfaces = {{FakePlatform::Ethernet("lab0", 1, {198, 18, 0, 1})},
                       {FakePlatform::Ethernet("lab1", 2, {198, 19, 0, 1})}};
    for (const auto& datagram : script) {
        if (datagram.fails)
            fake.QueueFailure(datagram.afterMs);
        else
            fake.QueueDatagram(datagram.bytes, datagram.afterMs, Senders[datagram.sender],
                               datagram.interfaceIndex);
    }

    std::vector<const fuzz::ScriptedDatagram*> expected;
    for (const auto* datagram : ArrivingInTime(script)) {
        // Arrivals on "lab1" (2) or an interface not searched (3) are passed over by a filtered
        // search; an arrival whose interface is not reported (0) is kept.
        if (filtered && datagram->interfaceIndex > 1) continue;
        if (LooksFounded(datagram->bytes)) expected.push_back(datagram);
    }

    if (filtered) {
        std::size_t seen = 0;
        SearchSettings settings;
        settings.interfaces = {"lab0"};
        SearchDevices(fake.platform, settings, [&](const FoundedReply& reply) {
            FUZZ_CHECK(seen < expected.size());
            FUZZ_CHECK(reply.size == expected[seen]->bytes.size());
            // Of a long reply only its first DatagramSize bytes are handed on.
            const std::size_t held = std::min(reply.size, DatagramSize);
            FUZZ_CHECK(std::memcmp(reply.data, expected[seen]->bytes.data(), held) == 0);
            ++seen;
        });
        FUZZ_CHECK(seen == expected.size());
    } else {
        DeviceTableSlots table{};
        std::vector<std::string> captions;
        const int stored = CollectDevices(fake.platform, table, [&](int slot) {
            FUZZ_CHECK(slot == static_cast<int>(captions.size()));
            captions.push_back(FormatDeviceCaption(table[slot]));
        });
        FUZZ_CHECK(stored == static_cast<int>(std::min(expected.size(), DeviceSlots)));
        FUZZ_CHECK(captions.size() == static_cast<std::size_t>(stored));
        for (int slot = 0; slot < stored; ++slot) {
            const auto& reply = expected[slot]->bytes;
            const std::size_t kept = std::min(reply.size(), DatagramSize);
            FUZZ_CHECK(std::memcmp(table[slot].data(), reply.data(), kept) == 0);
            for (std::size_t i = kept; i < DatagramSize; ++i) FUZZ_CHECK(table[slot][i] == 0);
            // "XX-XX-XX-XX-XX-XX     v%2d.%2d": 28 to 30 characters.
            const std::string& caption = captions[slot];
            FUZZ_CHECK(caption.size() >= 28 && caption.size() <= 30);
            FUZZ_CHECK(caption.compare(17, 6, "     v") == 0);
        }
    }
    // Whatever arrived, the search listens exactly its time and closes its socket.
    FUZZ_CHECK(fake.nowMs == start + SearchListenMs);
    FUZZ_CHECK(fake.openSockets == 0);
    return 0;
}
