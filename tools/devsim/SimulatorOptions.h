#pragma once

// What one simulated device is and how it behaves, read from its command line and, optionally,
// from a file of the same options written one per line as key=value.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ConfigDatagram.h"

namespace kelvaro::devsim {

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The largest payload one IPv4 UDP datagram can carry.
constexpr std::size_t MaxDatagramPayload = 65507;

struct SimulatorOptions {
    // Bytes 26-127 as the device reports them; bytes 0-25 are the reply header and version.
    ConfigDatagram record{};

    // When the device is on the network, counted from the simulator's start: silent (nothing
    // answered or taken on either port) before answerAfterMs and from stopAfterMs on.
    int answerAfterMs = 0;
    std::optional<int> stopAfterMs;

    // Discovery misbehaviour.
    bool answerTwice = false;
    int delayMs = 0;
    std::optional<std::size_t> replySize;  // cut or padded Founded reply
    bool malformed = false;                // a near-Founded datagram before each reply
    bool malformedOnly = false;            // ... and no proper reply after it
    bool headerless = false;               // the reply's first 24 bytes are no Founded header
    std::size_t junk = 0;                  // datagrams of junk around each reply
    // Many devices in one: each Search is answered once per member, member i from address
    // crowdFirst + i with the record's MAC address plus i.
    std::size_t crowd = 0;
    std::string crowdFirst;

    // Configuration misbehaviour.
    bool ignoreWritesWhileProtected = false;  // a write-protected device keeps its values
    int ignoreFirstWrites = 0;                // writes for its MAC ignored before one is taken

    // Text exchange on port 5001: an echo unless one of these is given.
    std::optional<std::vector<std::uint8_t>> textReply;
    std::optional<std::size_t> textReplySize;
    bool textFromOtherFirst = false;
    bool textSilent = false;
    std::string altIp;  // local address of the "OTHER" datagram

    std::string recordFile;     // Config requests taken, one hex line each
    std::string searchLogFile;  // one line per Search request received
    std::string readyFile;      // written once the sockets are bound, rewritten after a reboot

    bool help = false;
};

// Parses arguments (without the program name). Throws UsageError on anything it cannot read.
SimulatorOptions ParseSimulatorArguments(const std::vector<std::string>& arguments);

// The options with their descriptions, as the parser lays them out.
std::string UsageText();

// Helpers shared with the tests.
std::vector<std::uint8_t> ParseHexBytes(const std::string& text);
std::string ToHex(const std::uint8_t* data, std::size_t size);

}  // namespace kelvaro::devsim
