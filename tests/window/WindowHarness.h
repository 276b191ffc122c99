#pragma once

// What the window tests share: a window built over the fake socket layer, Founded replies with
// chosen fields, controls looked up by their form names, and message boxes closed as they open.

#include <QMessageBox>
#include <QString>
#include <QWidget>
#include <functional>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <utility>
#include <vector>

#include "ConfigDatagram.h"
#include "FakePlatform.h"
#include "TMainWindow.h"

// Readable failure messages for Qt strings.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace kelvaro::testing {

// A Founded reply from the device with this MAC; every other byte after the header is zero
// unless set with `fields` (offset, value).
ConfigDatagram FoundedReply(
    std::initializer_list<std::uint8_t> mac,
    std::initializer_list<std::pair<std::size_t, std::uint8_t>> fields = {});
std::vector<std::uint8_t> Bytes(const ConfigDatagram& record);

template <class Control>
Control* FormControl(const QWidget& window, const char* name) {
    return window.findChild<Control*>(QString::fromLatin1(name));
}

// One message box as it was on screen.
struct BoxSeen {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    Qt::WindowModality modality = Qt::NonModal;
    bool owned = false;  // has a parent window
};

// Runs `action`; every message box that opens meanwhile is recorded and closed with its OK button.
std::vector<BoxSeen> RunClosingBoxes(const std::function<void()>& action);

// Closes every open message box with its OK button and records it; for polling timers.
void CloseOpenBoxes(std::vector<BoxSeen>& seen);

// A window whose start-up search gets the replies queued before Build().
class WindowFixture {
public:
    FakePlatform fake;
    std::unique_ptr<TMainWindow> window;

    void QueueReplies(std::initializer_list<ConfigDatagram> replies);
    TMainWindow& Build();
    // Empties the fake's records so that a check sees only what the next action does.
    void ForgetCalls();

    template <class Control>
    Control* Get(const char* name) const {
        return FormControl<Control>(*window, name);
    }
};

}  // namespace kelvaro::testing
