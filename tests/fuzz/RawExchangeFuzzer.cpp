// The raw exchange's reply handling over the fake socket layer: the input scripts what arrives
// while the exchange waits for the device's answer.
//
// Input: u8 length and that many bytes of request text, then scripted datagrams (FuzzInput.h);
// sender 0 and 1 are the device's address (from port 5001 and from another port), 2 and 3 others.

#include <algorithm>
#include <optional>
#include <string>

#include "FakePlatform.h"
#include "FuzzInput.h"
#include "RawExchange.h"

using namespace kelvaro;
using kelvaro::testing::FakePlatform;

namespace {

constexpr char Device[] = "198.18.0.11";
const Ipv4Endpoint Senders[] = {
    {{198, 18, 0, 11}, 5001}, {{198, 18, 0, 11}, 40000}, {{198, 18, 0, 12}, 5001}, {{}, 0}};

// The answer as shown: the first datagram from the device's address that arrives within the
// wait and fits the buffer, up to its first zero byte and at most 301 bytes.
std::optional<std::string> ExpectedAnswer(const std::vector<fuzz::ScriptedDatagram>& script) {
    std::int64_t at = 0;
    for (const auto& datagram : script) {
        if (at >= ExchangeWaitMs || at + datagram.afterMs > ExchangeWaitMs) break;
        at += datagram.afterMs;
        if (datagram.fails || datagram.bytes.size() > ExchangeBufferSize || datagram.sender > 1)
            continue;
        const std::size_t shown = std::min(datagram.bytes.size(), std::size_t{301});
        const auto end = std::find(datagram.bytes.begin(), datagram.bytes.begin() + shown, 0);
        return std::string(datagram.bytes.begin(), end);
    }
    return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::InputReader input(data, size);
    const std::vector<std::uint8_t> requestBytes = input.Bytes(input.Byte());
    const std::string request(requestBytes.begin(), requestBytes.end());
    std::vector<fuzz::ScriptedDatagram> script;
    while (!input.Empty()) script.push_back(fuzz::ReadScriptedDatagram(input));

    FakePlatform fake;
    for (const auto& datagram : script) {
        if (datagram.fails)
            fake.QueueFailure(datagram.afterMs);
        else
            fake.QueueDatagram(datagram.bytes, datagram.afterMs, Senders[datagram.sender]);
    }
    const std::int64_t start = fake.nowMs;
    const std::optional<std::string> answer = ExchangeText(fake.platform, Device, request);

    FUZZ_CHECK(answer == ExpectedAnswer(script));
    FUZZ_CHECK(fake.nowMs - start <= ExchangeWaitMs);
    FUZZ_CHECK(fake.sent.size() == 1);
    FUZZ_CHECK(std::string(fake.sent[0].bytes.begin(), fake.sent[0].bytes.end()) == request);
    FUZZ_CHECK(fake.openSockets == 0 && fake.startups == fake.cleanups);
    return 0;
}
