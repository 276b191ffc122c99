/*
 * Wraps a SocketLayer so that a failed bind to one chosen port is retried, with a pause between
 * tries, until a deadline set by SetWait or a stop request, instead of failing at once.
 */
#include "PortWait.h"

#include <poll.h>

#include <algorithm>

namespace kelvaro {
namespace {

// Often enough that the port is taken within a blink of its release; the holder's search
// lasts a second or more.
constexpr int RetryMs = 50;

}  // namespace

PortWaitingSockets::PortWaitingSockets(SocketLayer& inner, Clock& clock, std::uint16_t port,
                                       std::function<void(int ms)> pause,
                                       std::function<bool()> stop)
    : inner_(inner), clock_(clock), port_(port), pause_(std::move(pause)), stop_(std::move(stop)) {}

void PortWaitingSockets::SetWait(int ms, std::function<void(int ms)> tell) {
    waitMs_ = std::max(0, ms);
    tell_ = std::move(tell);
}

int PortWaitingSockets::Bind(SocketHandle socket, const Ipv4Endpoint& local) {
    int result = inner_.Bind(socket, local);
    // Success, another port, or no wait set returns the first result as it is; otherwise `tell_`
    // runs once before the retries begin.
    if (result == 0 || local.port != port_ || waitMs_ == 0) return result;
    const std::int64_t deadline = clock_.NowMs() + waitMs_;
    if (tell_) tell_(waitMs_);
    // The time left is read from the clock on each pass, so a pause cut short by a signal does not
    // stretch the wait; each pause lasts at most RetryMs.
    for (std::int64_t left = waitMs_; result != 0 && left > 0 && !(stop_ && stop_());
         left = deadline - clock_.NowMs()) {
        pause_(static_cast<int>(std::min<std::int64_t>(left, RetryMs)));
        // Checked again after the pause, so a stop raised during it skips the next bind and
        // returns the last failure.
        if (stop_ && stop_()) break;
        result = inner_.Bind(socket, local);
    }
    return result;
}

void PauseUnlessSignalled(int ms) { ::poll(nullptr, 0, ms); }

}  // namespace kelvaro
