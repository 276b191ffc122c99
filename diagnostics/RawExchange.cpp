#include "RawExchange.h"

#include <algorithm>
#include <vector>

#include "ConfigDatagram.h"
#include "Exception.h"
#include "SocketLibraryUse.h"

namespace kelvaro {

std::optional<std::string> ExchangeText(Platform& platform, std::string_view destination,
                                        std::string_view request) {
    // A text that does not parse would send to whatever bytes the parser left behind; a request
    // that does not fit the buffer could not be sent as typed. Neither goes out.
    Ipv4Endpoint to{{}, TextPort};
    if (ParseDottedQuad(destination, to.address.data()) != DottedQuadValid) return std::nullopt;
    if (request.size() > ExchangeBufferSize) return std::nullopt;

    std::vector<std::uint8_t> buffer(ExchangeBufferSize);
    SocketLayer& sockets = platform.sockets;
    SocketLibraryUse use(sockets);
    const SocketHandle socket = sockets.OpenUdpSocket();
    if (socket == InvalidSocket) throw Exception(CannotCreateSocket);
    SocketCloser closer(sockets, socket);
    sockets.SetOption(socket, SocketOption::Broadcast, 0);
    sockets.SetOption(socket, SocketOption::ReceiveTimeoutMs, ExchangeTimeoutMs);
    sockets.SetOption(socket, SocketOption::SendTimeoutMs, ExchangeTimeoutMs);

    std::fill_n(buffer.begin(), ShownReplyLimit, 0);
    std::copy(request.begin(), request.end(), buffer.begin());
    // A failed send is not reported: it shows as a missing reply.
    sockets.SendTo(socket, buffer.data(), request.size(), to);
    std::fill_n(buffer.begin(), ShownReplyLimit, 0);

    // The wait ends ExchangeWaitMs after the send on the monotonic clock; each receive waits
    // at most what is left of it, so a stray datagram does not shorten the device's time.
    const std::int64_t deadline = platform.clock.NowMs() + ExchangeWaitMs;
    for (std::int64_t left = ExchangeWaitMs; left > 0; left = deadline - platform.clock.NowMs()) {
        Arrival arrival;
        const long received = sockets.ReceiveFrom(socket, buffer.data(), buffer.size(),
                                                  static_cast<std::int32_t>(left), &arrival);
        if (received >= 0 && arrival.from.address == to.address) {
            // Cut at the reply's own length too: a longer datagram dropped earlier in the wait
            // has left its bytes behind it in the buffer.
            const auto end =
                buffer.begin() + std::min(static_cast<std::size_t>(received), ShownReplyLimit);
            return std::string(buffer.begin(), std::find(buffer.begin(), end, 0));
        }
    }
    return std::nullopt;
}

}  // namespace kelvaro
