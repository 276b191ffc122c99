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

bool RunEchoTest(EchoLibraryLoader& loader, SocketLayer& sockets, const QString& address, int count,
                 std::int32_t timeoutMs, EchoLoading loading,
                 const std::function<void(int index, const QString& line)>& showLine) {
    const QByteArray destination = ToCp1251(address);
    std::array<char, EchoLineSize> line{};
    std::optional<EchoSession> held;
    if (loading == EchoLoading::OncePerRun) held.emplace(loader, sockets);
    bool replied = false;
    for (int echo = 0; echo < count; ++echo) {
        line.fill('\0');
        std::optional<EchoSession> own;
        EchoSession& session = held ? *held : own.emplace(loader, sockets);
        replied |= session.Echo(destination.constData(), timeoutMs, line.data());
        own.reset();  // released before the line is shown, as PingHost releases before it returns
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
