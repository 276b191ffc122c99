#include "TestTools.h"

#include <QByteArray>
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "CodePage.h"
#include "EchoTest.h"
#include "RawExchange.h"

namespace kelvaro {

namespace {

// One echo on a fresh line.
bool EchoOnce(EchoSession& session, const QByteArray& destination, std::int32_t timeoutMs,
              std::array<char, EchoLineSize>& line) {
    line.fill('\0');
    return session.Echo(destination.constData(), timeoutMs, line.data());
}

}  // namespace

bool RunEchoTest(EchoLibraryLoader& loader, SocketLayer& sockets, const QString& address, int count,
                 std::int32_t timeoutMs, EchoLoading loading,
                 const std::function<void(int index, const QString& line)>& showLine) {
    if (loading == EchoLoading::OncePerRun) {
        EchoSession session(loader, sockets);
        return RunEchoTest(session, address, count, timeoutMs, showLine);
    }
    const QByteArray destination = ToCp1251(address);
    std::array<char, EchoLineSize> line{};
    bool replied = false;
    for (int echo = 0; echo < count; ++echo) {
        {
            // Released before the line is shown, as PingHost releases before it returns.
            EchoSession session(loader, sockets);
            replied |= EchoOnce(session, destination, timeoutMs, line);
        }
        showLine(echo, FromCp1251(QByteArray(line.data())));
    }
    return replied;
}

bool RunEchoTest(EchoSession& session, const QString& address, int count, std::int32_t timeoutMs,
                 const std::function<void(int index, const QString& line)>& showLine) {
    const QByteArray destination = ToCp1251(address);
    std::array<char, EchoLineSize> line{};
    bool replied = false;
    for (int echo = 0; echo < count; ++echo) {
        replied |= EchoOnce(session, destination, timeoutMs, line);
        showLine(echo, FromCp1251(QByteArray(line.data())));
    }
    return replied;
}

ExchangeShown RunExchangeTest(Platform& platform, const QString& destination,
                              const QString& request, ControlCharacters control) {
    const QByteArray to = ToCp1251(destination);
    const QByteArray bytes = ToCp1251(request);
    const std::optional<std::string> reply = ExchangeText(
        platform, std::string_view(to.constData(), static_cast<std::size_t>(to.size())),
        std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    if (!reply) return {false, QString::fromLatin1(NoAnswerText)};
    QString text = FromCp1251(QByteArray(reply->data(), static_cast<qsizetype>(reply->size())));
    if (control == ControlCharacters::Replaced) text = ReplaceControlCharacters(std::move(text));
    return {true, text};
}

QString ReplaceControlCharacters(QString text) {
    for (QChar& c : text)
        if (c != u'\t' && c.category() == QChar::Other_Control) c = u'?';
    return text;
}

}  // namespace kelvaro
