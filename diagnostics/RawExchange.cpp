#include "RawExchange.h"

#include <algorithm>
#include <vector>

#include "ConfigDatagram.h"
#include "Exception.h"
#include "SocketLibraryUse.h"

namespace kelvaro {
namespace {

// Closes the socket on every way out, before the socket library use that holds it ends.
class SocketCloser {
public:
    SocketCloser(SocketLayer& sockets, SocketHandle socket) : sockets_(sockets), socket_(socket) {}
    ~SocketCloser() { sockets_.CloseSocket(socket_); }
    SocketCloser(const SocketCloser&) = delete;
    SocketCloser& operator=(const SocketCloser&) = delete;

private:
    SocketLayer& sockets_;
    SocketHandle socket_;
};

}  // namespace

std::optional<std::string> ExchangeText(Platform& platform, std::string_view destination,
                                        std::string_view request) {
    // A text that does not parse would send to whatever bytes the parser left behind; a request
    // that does not fit the buffer could not be sent as typed. Neither goes out.
    Ipv4Endpoint to{{}, TestPort};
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

    const std::int64_t start = platform.clock.NowSeconds();
    for (;;) {
        Ipv4Endpoint from{};
        const long received = sockets.ReceiveFrom(socket, buffer.data(), buffer.size(), &from);
        if (received >= 0 && from.address == to.address) {
            // Cut at the reply's own length too: a longer datagram dropped earlier in the wait
            // has left its bytes behind it in the buffer.
            const auto end =
                buffer.begin() + std::min(static_cast<std::size_t>(received), ShownReplyLimit);
            return std::string(buffer.begin(), std::find(buffer.begin(), end, 0));
        }
        if (platform.clock.NowSeconds() >= start + ExchangeWaitSeconds) return std::nullopt;
    }
}

}  // namespace kelvaro
