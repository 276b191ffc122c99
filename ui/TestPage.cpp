// The Test page of TMainWindow: the echo test (PING) and the raw datagram exchange (Button1).

#include <QPlainTextEdit>
#include <QString>
#include <QTextCursor>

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
    kelvaro::RunEchoTest(
        platform_.echoLibrary, platform_.sockets, E_MyIP->text(), kelvaro::TestPageEchoes,
        kelvaro::TestPageEchoTimeoutMs, kelvaro::EchoLoading::EachEcho,
        [this](int index, const QString& line) { AppendLine(RichEdit1, index, line); });
}

void TMainWindow::Button1Click(QObject* /*Sender*/) {
    // Stays when the exchange raises, sends nothing or gets no reply.
    Edit2->setText(QString::fromLatin1(kelvaro::NoAnswerText));
    const kelvaro::ExchangeShown shown = kelvaro::RunExchangeTest(
        platform_, E_MyIP->text(), Edit1->text(), kelvaro::ControlCharacters::AsTheyCame);
    if (shown.answered) Edit2->setText(shown.text);
}
