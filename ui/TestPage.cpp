// The Test page of TMainWindow: the echo test (PING) and the raw datagram exchange (Button1).

#include <QByteArray>
#include <QPlainTextEdit>
#include <QString>
#include <QTextCursor>
#include <array>

#include "CodePage.h"
#include "EchoTest.h"
#include "RawExchange.h"
#include "TMainWindow.h"

namespace {

constexpr int EchoesPerClick = 4;
constexpr std::int32_t EchoTimeoutMs = 100;

// Adds `text` as line number `index` of a box that holds `index` lines. The box's own append
// adds no line to an empty box, and an empty first line leaves the box empty.
void AppendLine(QPlainTextEdit* box, int index, const QString& text) {
    QTextCursor cursor(box->document());
    cursor.movePosition(QTextCursor::End);
    if (index > 0) cursor.insertBlock();
    cursor.insertText(text);
}

}  // namespace

void TMainWindow::Button5Click(QObject* /*Sender*/) {
    std::array<char, kelvaro::EchoLineSize> line{};
    RichEdit1->clear();
    for (int echo = 0; echo < EchoesPerClick; ++echo) {
        // Every echo starts from an empty line: one that fails before it writes anything shows
        // an empty line rather than the line of the echo before it.
        line.fill('\0');
        const QByteArray address = kelvaro::ToCp1251(E_MyIP->text());
        kelvaro::PingHost(platform_.echoLibrary, platform_.sockets, address.constData(),
                          EchoTimeoutMs, 1, line.data());
        AppendLine(RichEdit1, echo, kelvaro::FromCp1251(QByteArray(line.data())));
    }
}

void TMainWindow::Button1Click(QObject* /*Sender*/) {
    // Stays when the exchange raises, sends nothing or gets no reply.
    Edit2->setText(QStringLiteral("ERROR!"));
    const QByteArray destination = kelvaro::ToCp1251(E_MyIP->text());
    const QByteArray request = kelvaro::ToCp1251(Edit1->text());
    const std::optional<std::string> reply = kelvaro::ExchangeText(
        platform_, std::string_view(destination.constData(), destination.size()),
        std::string_view(request.constData(), request.size()));
    if (reply)
        Edit2->setText(
            kelvaro::FromCp1251(QByteArray(reply->data(), static_cast<qsizetype>(reply->size()))));
}
