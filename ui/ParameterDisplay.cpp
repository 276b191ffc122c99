// The Work page: one device's record shown in two columns, current and after reboot.

#include <QTreeWidget>

#include "DeviceRecord.h"
#include "IpSourceNames.h"
#include "TMainWindow.h"

using namespace kelvaro;

namespace {
QString Shown(const Ipv4Address& address) { return QString::fromLatin1(FormatAddress(address)); }
QString IpSourceText(std::uint8_t sourceByte) {
    return QString::fromLatin1(IpSourceName(sourceByte));
}
}  // namespace

void TMainWindow::DataToScreen(QObject* /*Sender*/, QTreeWidgetItem* Item, bool Selected) {
    const int slot = Item != nullptr ? List->indexOfTopLevelItem(Item) : -1;
    if (Selected && slot >= 0 && slot < static_cast<int>(DeviceTable.size()))
        ShowDeviceRecord(DeviceTable[slot]);
    else
        ClearDeviceView();
}

void TMainWindow::ShowDeviceRecord(const ConfigDatagram& record) {
    const std::uint8_t capabilities = record[field::Capabilities];
    DHCPLabel->setVisible(capabilities & capability::Dhcp);
    IPGLLabel->setVisible(capabilities & capability::IpGleaning);
    AIPLabel->setVisible(capabilities & capability::AutoIp);
    NBNSLabel->setVisible(capabilities & capability::NbnsName);
    const bool sources = capabilities & capability::IpSources;
    IPSrcLabel->setVisible(sources);
    IPSrcView->setVisible(sources);
    IPSrcEdit->setVisible(sources);
    WPLabel->setVisible(capabilities & capability::WriteProtection);

    const DeviceRecord device(record);
    if (device.HasUnknownParameters()) {
        WarningLabel->setVisible(true);
        WarningLabel->setText(QStringLiteral("Устройство поддерживает неизвестные параметры!"));
        WarningLabel->adjustSize();
    } else {
        WarningLabel->setText(QString());
    }

    const std::uint8_t saved = record[field::SavedFlags];
    DHCPEdit->setChecked(saved & flag::Dhcp);
    IPGLEdit->setChecked(saved & flag::IpGleaning);
    AIPEdit->setChecked(saved & flag::AutoIp);

    WPLabel->setText((saved & flag::WriteProtected) ? QStringLiteral("Write protected!")
                                                    : QString());
    // Sized only when shown: sizing reads its bold font, which a hidden label never draws. A
    // label hidden now is sized again here, with its text of then, before it is next shown.
    if (capabilities & capability::WriteProtection) WPLabel->adjustSize();

    E_MyIP->setText(Shown(device.AfterRebootIp()));
    E_MyIP_Mask->setText(Shown(device.AfterRebootMask()));
    E_Gate->setText(Shown(device.AfterRebootGateway()));

    // Labels size themselves to their text.
    IPSrcEdit->setText(IpSourceText(record[field::SavedIpSource]));
    IPSrcEdit->adjustSize();
    IPSrcView->setText(IpSourceText(record[field::CurrentIpSource]));
    IPSrcView->adjustSize();

    const std::uint8_t current = record[field::CurrentFlags];
    DHCPView->setChecked(current & flag::Dhcp);
    IPGLView->setChecked(current & flag::IpGleaning);
    AIPView->setChecked(current & flag::AutoIp);

    V_MyIP->setText(Shown(device.CurrentIp()));
    V_MyIP_Mask->setText(Shown(device.CurrentMask()));
    V_Gate->setText(Shown(device.CurrentGateway()));

    Button6->setEnabled(true);
}

void TMainWindow::ClearDeviceView() {
    for (QLineEdit* field : {E_MyIP, E_MyIP_Mask, E_Gate, V_MyIP, V_MyIP_Mask, V_Gate})
        field->clear();
    for (QLabel* label : {DHCPLabel, IPGLLabel, AIPLabel, NBNSLabel, IPSrcLabel, IPSrcView,
                          IPSrcEdit, WPLabel, WarningLabel})
        label->setVisible(false);
    Button6->setEnabled(false);
}
