/*
 * Helpers shared by the window tests: Founded replies are built as records and turned into byte
 * vectors for the fake platform's queue, and a polling timer records and closes message boxes
 * while a test action runs. WindowFixture ties these together by queueing replies on its fake
 * before building the window over that fake's platform.
 */
#include "WindowHarness.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTimer>
#include <algorithm>

#include "FoundedBuilder.h"

namespace kelvaro::testing {

ConfigDatagram FoundedReply(std::initializer_list<std::uint8_t> mac,
                            std::initializer_list<std::pair<std::size_t, std::uint8_t>> fields) {
    Founded reply;
    reply.Bytes(field::MacAddress, mac);
    // Fields are written after the MAC, so a field whose offset lies inside the MAC overrides that
    // byte.
    for (const auto& [offset, value] : fields) reply.Bytes(offset, {value});
    return reply.Record();
}

std::vector<std::uint8_t> Bytes(const ConfigDatagram& record) {
    return {record.begin(), record.end()};
}

void CloseOpenBoxes(std::vector<BoxSeen>& seen) {
    QWidget* modal = QApplication::activeModalWidget();
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (box == nullptr || !box->isVisible()) return;
    seen.push_back({box->windowTitle(), box->text(), box->icon(), box->standardButtons(),
                    box->windowModality(), box->parentWidget() != nullptr});
    // A box without an OK button is rejected instead.
    if (QAbstractButton* ok = box->button(QMessageBox::Ok))
        ok->click();
    else
        box->reject();
}

std::vector<BoxSeen> RunClosingBoxes(const std::function<void()>& action) {
    std::vector<BoxSeen> seen;
    // The timer fires only while an event loop runs, such as a modal box's own loop, so boxes
    // opened and closed without one are never seen.
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&seen] { CloseOpenBoxes(seen); });
    poll.start();
    action();
    poll.stop();
    return seen;
}

void WindowFixture::QueueReplies(std::initializer_list<ConfigDatagram> replies) {
    for (const ConfigDatagram& reply : replies) fake.QueueDatagram(Bytes(reply));
}

TMainWindow& WindowFixture::Build() {
    window = std::make_unique<TMainWindow>(nullptr, fake.platform);
    return *window;
}

void WindowFixture::ForgetCalls() {
    fake.calls.clear();
    fake.sent.clear();
    // The counters are reset along with the records.
    fake.startups = 0;
    fake.cleanups = 0;
}

}  // namespace kelvaro::testing
