#pragma once

#include <QWidget>
#include <cstdint>

#include "ConfigDatagram.h"
#include "DeviceSearch.h"
#include "SocketLayer.h"
#include "WindowWrite.h"
#include "ui_TMainWindow.h"

class QTreeWidgetItem;
namespace kelvaro {
class PendingSearch;
}

// The one window: the device list on the left, and on the right a page control with hidden tabs
// holding the hint page, the Test page and the Work page. The controls come from the form
// TMainWindow.ui and are used by their form names.
class TMainWindow : public QWidget, private Ui::TMainWindow {
    Q_OBJECT

public:
    // Builds every control from the form, then runs the start-up search. A failure of the socket
    // layer leaves the constructor as kelvaro::Exception.
    explicit TMainWindow(QWidget* owner = nullptr,
                         kelvaro::Platform& platform = kelvaro::SystemPlatform());
    // The same window, showing the outcome of a start-up search already under way rather than
    // searching itself once the form is built: the program's start. What the search raises
    // leaves the constructor as kelvaro::Exception.
    TMainWindow(QWidget* owner, kelvaro::Platform& platform, kelvaro::PendingSearch& search);
    ~TMainWindow() override;

    // Slot N holds the Founded reply of device list item N. Only the search writes it.
    kelvaro::DeviceTableSlots DeviceTable{};
    // The interface the reply in slot N arrived on (0: the system did not say). A write goes
    // out through that interface only, so that a device with the same MAC address behind
    // another interface does not take it too.
    kelvaro::SlotInterfaces DeviceInterfaces{};

    // Handlers bound by the form; each runs behind the exception guard when the user acts.
    void actSearchExecute(QObject* Sender);
    void actSaveExecute(QObject* Sender);
    void DataToScreen(QObject* Sender, QTreeWidgetItem* Item, bool Selected);
    void Button5Click(QObject* Sender);
    void Button1Click(QObject* Sender);

    // Work page.
    void ShowDeviceRecord(const kelvaro::ConfigDatagram& record);
    void ClearDeviceView();
    // Parses one edit field's text (taken in code page 1251) into four address bytes: 0 or 2.
    int ParseDottedQuad(const QString& text, std::uint8_t* address) const;
    // Copies the after-reboot fields of the Work page into `record`: 0, or 1 at the first field
    // that does not parse.
    int ReadParameterEdits(kelvaro::ConfigDatagram& record);

private:
    // Everything the form description and the program set, and the handlers bound.
    void BuildForm();
    // The list item of the device in slot `slot`, captioned with its MAC and firmware.
    void AddDeviceItem(int slot);
    // Closing steps of a search: the Work page on the first device, or the hint page.
    void ShowSearchResult();
    void BindHandlers();

    kelvaro::Platform& platform_;
    // Writes through the write layer, which keeps the journal.
    kelvaro::write::WindowWriter writer_;
};
