// The Test page of TMainWindow: the echo test (PING) and the raw datagram exchange (Button1).

#include <QByteArray>
#include <QPlainTextEdit>
#include <QString>
#include <QTextCursor>

#include "CodePage.h"
#include "TMainWindow.h"
#include "TestTools.h"

namespace {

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
    RichEdit1->clear();
    const QByteArray address = kelvaro::ToCp1251(E_MyIP->text());
    kelvaro::RunEchoTest(
        platform_.echoLibrary, platform_.sockets, address.toStdString(), kelvaro::TestPageEchoes,
        kelvaro::TestPageEchoTimeoutMs, kelvaro::EchoLoading::EachEcho,
        [this](int index, const std::string& line) {
            AppendLine(RichEdit1, index, kelvaro::FromCp1251(QByteArray::fromStdString(line)));
        });
}

void TMainWindow::Button1Click(QObject* /*Sender*/) {
    // Stays when the exchange raises, sends nothing or gets no reply.
    Edit2->setText(QString::fromLatin1(kelvaro::NoAnswerText));
    const QByteArray destination = kelvaro::ToCp1251(E_MyIP->text());
    const QByteArray request = kelvaro::ToCp1251(Edit1->text());
    const kelvaro::ExchangeShown shown = kelvaro::RunExchangeTest(
        platform_, std::string_view(destination.constData(), destination.size()),
        std::string_view(request.constData(), request.size()));
    if (shown.answered) Edit2->setText(kelvaro::FromCp1251(QByteArray::fromStdString(shown.text)));
}
