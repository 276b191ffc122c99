#pragma once

// The Test page's two tools as the person at the window sees them: the echo test's lines and the
// raw exchange's answer. The window's Test page and kelvaro-cli's ping and exchange commands call
// these, so both show the same lines for the same outcome. Text here is bytes in code page 1251,
// as it goes on the wire and comes from the echo library; the window and the command line turn
// it into characters (FromCp1251).

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "EchoLibraryLoader.h"
#include "EchoTest.h"
#include "SocketLayer.h"

namespace kelvaro {

// The Test page's echo test: four echoes, each waiting 100 ms.
constexpr int TestPageEchoes = 4;
constexpr std::int32_t TestPageEchoTimeoutMs = 100;

// How a run of echoes reaches the echo library: the Test page loads it anew for each echo (as
// PingHost with a count of 1), so that a library replaced or removed between two echoes shows at
// once; the command line holds one EchoSession for the whole run, at the pace of the system's
// ping.
enum class EchoLoading { EachEcho, OncePerRun };

// Sends `count` echoes to `address` (the typed text in code page 1251, read as inet_addr reads
// it), each waiting `timeoutMs`, and hands each echo's line (index from 0) to `showLine` as soon
// as that echo has ended. Every echo starts from an empty line: one that fails before it writes
// anything shows an empty line, never the line of the echo before it. True when any echo was
// answered.
bool RunEchoTest(EchoLibraryLoader& loader, SocketLayer& sockets, const std::string& address,
                 int count, std::int32_t timeoutMs, EchoLoading loading,
                 const std::function<void(int index, const std::string& line)>& showLine);
// The same run through a session the caller opened, so that it can first tell a missing
// library (EchoSession::LibraryLoaded) from echoes that fail.
bool RunEchoTest(EchoSession& session, const std::string& address, int count,
                 std::int32_t timeoutMs,
                 const std::function<void(int index, const std::string& line)>& showLine);

// What the exchange shows when no answer came, and what stays shown when it raised.
inline constexpr char NoAnswerText[] = "ERROR!";

struct ExchangeShown {
    bool answered = false;
    std::string text;  // the answer as shown, or NoAnswerText
};

// The raw exchange (ExchangeText) of `request` to `destination`, both as typed in code page 1251;
// the answer comes back in code page 1251 too. Raises as ExchangeText does.
ExchangeShown RunExchangeTest(Platform& platform, std::string_view destination,
                              std::string_view request);

}  // namespace kelvaro
