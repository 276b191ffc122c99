// The device simulator's handling of the datagrams that reach it, on port 5002 and on port 5001.
//
// Input: u8 behaviour (bit 0 answer twice, bit 1 malformed first, bit 2 malformed only, bit 3
// reply cut or padded, bit 4 text silent, bit 5 fixed text reply, bit 6 text reply of a size),
// u16 a size for the cut reply or the text reply, 102 bytes of the record (bytes 26-127), then
// datagrams, each a u8 port selector (bit 0: port 5001, bit 1: reboot after it), u16 length and
// that many bytes.

#include <algorithm>
#include <cstring>

#include "FuzzInput.h"
#include "SimulatedDevice.h"

using namespace kelvaro;
using namespace kelvaro::devsim;

namespace {

constexpr std::size_t RecordStart = 26;

// A Config request for this device: the header and guard written out here rather than taken from
// the code under test, and the record's MAC address.
bool IsConfigRequestFor(const std::vector<std::uint8_t>& datagram, const ConfigDatagram& record) {
    static constexpr char Header[] = "Dravomek20Lux-2-Config";
    static constexpr std::uint8_t Guard[] = {0x02, 0xC3, 0x96};
    return datagram.size() == DatagramSize &&
           std::memcmp(datagram.data(), Header, sizeof Header) == 0 &&
           std::memcmp(datagram.data() + sizeof Header, Guard, sizeof Guard) == 0 &&
           std::memcmp(datagram.data() + field::MacAddress, record.data() + field::MacAddress, 6) ==
               0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::InputReader input(data, size);
    SimulatorOptions options;
    const std::uint8_t behaviour = input.Byte();
    const std::size_t chosenSize = input.Word() % 2048;
    options.answerTwice = (behaviour & 0x01) != 0;
    options.malformed = (behaviour & 0x02) != 0;
    options.malformedOnly = options.malformed && (behaviour & 0x04) != 0;
    if ((behaviour & 0x08) != 0) options.replySize = chosenSize;
    options.textSilent = (behaviour & 0x10) != 0;
    if ((behaviour & 0x20) != 0)
        options.textReply = std::vector<std::uint8_t>(chosenSize % 16, 'R');
    if ((behaviour & 0x40) != 0) options.textReplySize = chosenSize;
    const std::vector<std::uint8_t> record = input.Bytes(DatagramSize - RecordStart);
    std::copy(record.begin(), record.end(), options.record.begin() + RecordStart);

    SimulatedDevice device(options);
    while (!input.Empty()) {
        const std::uint8_t selector = input.Byte();
        const std::vector<std::uint8_t> datagram = input.Bytes(input.Word());
        if ((selector & 0x01) != 0) {
            const auto reply = device.TextReply(datagram.data(), datagram.size());
            FUZZ_CHECK(reply.has_value() == !options.textSilent);
            if (reply && !options.textReply && !options.textReplySize)
                FUZZ_CHECK(*reply == datagram);  // an echo
        } else if (IsSearchRequest(datagram.data(), datagram.size())) {
            const std::vector<Bytes> answers = device.AnswersToSearch();
            FUZZ_CHECK(!answers.empty() && answers.size() <= 3);
            for (const Bytes& answer : answers)
                FUZZ_CHECK(answer.size() ==
                               (options.replySize ? *options.replySize : DatagramSize) ||
                           answer.size() == DatagramSize);
        } else {
            const ConfigDatagram before = device.Record();
            const bool forUs = IsConfigRequestFor(datagram, before);
            FUZZ_CHECK(device.TakeConfigRequest(datagram.data(), datagram.size()) == forUs);
            const ConfigDatagram& after = device.Record();
            if (forUs) {
                FUZZ_CHECK(after[field::SavedFlags] == datagram[field::SavedFlags]);
                FUZZ_CHECK(std::equal(after.begin() + field::SavedIp,
                                      after.begin() + field::SavedGateway + 4,
                                      datagram.begin() + field::SavedIp));
            } else {
                FUZZ_CHECK(after == before);
            }
        }
        if ((selector & 0x02) != 0) {
            device.Reboot();
            const ConfigDatagram& rebooted = device.Record();
            FUZZ_CHECK(std::equal(rebooted.begin() + field::CurrentIp,
                                  rebooted.begin() + field::CurrentGateway + 4,
                                  rebooted.begin() + field::SavedIp));
        }
        // The Founded reply always carries the header and the device's own MAC address.
        const ConfigDatagram founded = device.FoundedReply();
        FUZZ_CHECK(IsFoundedReply(founded.data(), founded.size()));
        FUZZ_CHECK(std::equal(founded.begin() + field::MacAddress,
                              founded.begin() + field::MacAddress + 6,
                              device.Record().begin() + field::MacAddress));
    }
    return 0;
}
