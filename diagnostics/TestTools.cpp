/*
 * Turns echo sessions and the raw exchange into what the Test page and the command line show. An
 * echo run either holds one EchoSession for every echo or opens and releases a session around each
 * echo. Both paths clear one shared line buffer through EchoOnce before each echo and hand that
 * line, with its index, to showLine as soon as the echo ends. The exchange turns a missing reply
 * into NoAnswerText.
 */
#include "TestTools.h"

#include <array>
#include <optional>

#include "RawExchange.h"

namespace kelvaro {
namespace {

// One echo on a fresh line.
bool EchoOnce(EchoSession& session, const std::string& destination, std::int32_t timeoutMs,
              std::array<char, EchoLineSize>& line) {
    // Echo's early failures (no library, a missing entry point, no reply buffer) leave the line as
    // they found it, so without this clearing they would show the previous echo's text.
    line.fill('\0');
    return session.Echo(destination.c_str(), timeoutMs, line.data());
}

}  // namespace

bool RunEchoTest(EchoLibraryLoader& loader, SocketLayer& sockets, const std::string& address,
                 int count, std::int32_t timeoutMs, EchoLoading loading,
                 const std::function<void(int index, const std::string& line)>& showLine) {
    // The session lives until every echo of the run has ended and is released once, after the last
    // line has been shown.
    if (loading == EchoLoading::OncePerRun) {
        EchoSession session(loader, sockets);
        return RunEchoTest(session, address, count, timeoutMs, showLine);
    }
    std::array<char, EchoLineSize> line{};
    bool replied = false;
    for (int echo = 0; echo < count; ++echo) {
        {
            // Released before the line is shown, as PingHost releases before it returns.
            EchoSession session(loader, sockets);
            // The results are ORed together, so the run is true if any echo was answered; a count
            // of zero or less sends nothing and returns false.
            replied |= EchoOnce(session, address, timeoutMs, line);
        }
        showLine(echo, std::string(line.data()));
    }
    return replied;
}

bool RunEchoTest(EchoSession& session, const std::string& address, int count,
                 std::int32_t timeoutMs,
                 const std::function<void(int index, const std::string& line)>& showLine) {
    std::array<char, EchoLineSize> line{};
    bool replied = false;
    for (int echo = 0; echo < count; ++echo) {
        replied |= EchoOnce(session, address, timeoutMs, line);
        showLine(echo, std::string(line.data()));
    }
    return replied;
}

ExchangeShown RunExchangeTest(Platform& platform, std::string_view destination,
                              std::string_view request) {
    const std::optional<std::string> reply = ExchangeText(platform, destination, request);
    // When ExchangeText raises, nothing is returned, and the caller keeps whatever it showed
    // before.
    if (!reply) return {false, NoAnswerText};
    return {true, *reply};
}

}  // namespace kelvaro
