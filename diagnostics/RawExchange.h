#pragma once

// The raw datagram exchange of the Test page: one datagram of text to UDP port 5001 of a device
// and the first answer that comes back from that device's address within a second of the send.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ConfigDatagram.h"
#include "SocketLayer.h"

namespace kelvaro {

constexpr std::size_t ExchangeBufferSize = 64000;
// A reply is shown up to its first zero byte and at most this long.
constexpr std::size_t ShownReplyLimit = 301;
constexpr std::int32_t ExchangeTimeoutMs = 1000;
constexpr std::int32_t ExchangeWaitMs = 1000;

// Sends `request` (bytes as they go on the wire) to port 5001 of the dotted quad `destination`
// and returns the reply as shown: its bytes up to the first zero, at most ShownReplyLimit.
// nullopt when no reply came from the destination's address within the wait, and also, with
// nothing sent and the socket library never started, when `destination` is no valid dotted
// quad or `request` is longer than the exchange buffer.
// Raises "WinSock init failed." or "Can not create socket."; the socket library use is released
// on every way out.
std::optional<std::string> ExchangeText(Platform& platform, std::string_view destination,
                                        std::string_view request);

}  // namespace kelvaro
