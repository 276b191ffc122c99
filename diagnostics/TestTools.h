#pragma once

// The Test page's two tools as the person at the window sees them, in text: the echo test's
// lines and the raw exchange's answer. The window's Test page and kelvaro-cli's ping and exchange
// commands call these, so both show the same lines for the same outcome.

#include <QString>
#include <cstdint>
#include <functional>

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

// Sends `count` echoes to `address` (the typed text, carried in code page 1251 and read as
// inet_addr reads it), each waiting `timeoutMs`, and hands each echo's line (index from 0) to
// `showLine` as soon as that echo has ended. Every echo starts from an empty line: one that fails
// before it writes anything shows an empty line, never the line of the echo before it. True when
// any echo was answered.
bool RunEchoTest(EchoLibraryLoader& loader, SocketLayer& sockets, const QString& address, int count,
                 std::int32_t timeoutMs, EchoLoading loading,
                 const std::function<void(int index, const QString& line)>& showLine);
// The same run through a session the caller opened, so that it can first tell a missing
// library (EchoSession::LibraryLoaded) from echoes that fail.
bool RunEchoTest(EchoSession& session, const QString& address, int count, std::int32_t timeoutMs,
                 const std::function<void(int index, const QString& line)>& showLine);

// What the exchange shows when no answer came, and what stays shown when it raised.
inline constexpr char NoAnswerText[] = "ERROR!";

// Control characters in a device's answer: the window shows them as they came; a terminal
// would act on them, so kelvaro-cli shows each (but the tab) as "?" there.
enum class ControlCharacters { AsTheyCame, Replaced };

struct ExchangeShown {
    bool answered = false;
    QString text;  // the answer, or NoAnswerText
};

// The raw exchange (ExchangeText) of the typed `request` to the typed `destination`, both carried
// in code page 1251; the answer is read in code page 1251 too. Raises as ExchangeText does.
ExchangeShown RunExchangeTest(Platform& platform, const QString& destination,
                              const QString& request, ControlCharacters control);

// `text` with every control character but the tab replaced by "?".
QString ReplaceControlCharacters(QString text);

}  // namespace kelvaro
