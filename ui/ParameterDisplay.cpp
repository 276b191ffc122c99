// The Work page: one device's record shown in two columns, current and after reboot.

#include <QTreeWidget>

#include "DeviceRecord.h"
#include "TMainWindow.h"

using namespace kelvaro;

namespace {
QString Shown(const Ipv4Address& address) { return QString::fromLatin1(FormatAddress(address)); }
}  // namespace

void TMainWindow::DataToScreen(QObject* /*Sender*/, QTreeWidgetItem* Item, bool Selected) {
    const int slot = Item != nullptr ? List->indexOfTopLevelItem(Item) : -1;
    if (Selected && slot >= 0 && slot < static_cast<int>(DeviceTable.size()))
        ShowDeviceRecord(DeviceTable[slot]);
    else
        ClearDeviceView();
}

void TMainWindow::ShowDeviceRecord(const ConfigDatagram& record) {
    const DeviceRecord device(record);
    DHCPLabel->setVisible(device.Dhcp().present);
    IPGLLabel->setVisible(device.IpGleaning().present);
    AIPLabel->setVisible(device.AutoIp().present);
    NBNSLabel->setVisible(device.HasNbnsName());
    const bool sources = device.HasIpSources();
    IPSrcLabel->setVisible(sources);
    IPSrcView->setVisible(sources);
    IPSrcEdit->setVisible(sources);
    WPLabel->setVisible(device.HasWriteProtection());

    if (device.HasUnknownParameters()) {
        WarningLabel->setVisible(true);
        WarningLabel->setText(QStringLiteral("Устройство поддерживает неизвестные параметры!"));
        WarningLabel->adjustSize();
    } else {
        WarningLabel->setText(QString());
    }

    // The boxes show the flag bits as the device reported them.
    constexpr FlagsMoment AfterReboot = FlagsMoment::AfterReboot;
    DHCPEdit->setChecked(device.SwitchFlag(AddressMode::Dhcp, AfterReboot));
    IPGLEdit->setChecked(device.SwitchFlag(AddressMode::IpGleaning, AfterReboot));
    AIPEdit->setChecked(device.SwitchFlag(AddressMode::AutoIp, AfterReboot));

    WPLabel->setText(device.WriteProtected() ? QStringLiteral("Write protected!") : QString());
    // Sized only when shown: sizing reads its bold font, which a hidden label never draws. A
    // label hidden now is sized again here, with its text of then, before it is next shown.
    if (device.HasWriteProtection()) WPLabel->adjustSize();

    E_MyIP->setText(Shown(device.AfterRebootIp()));
    E_MyIP_Mask->setText(Shown(device.AfterRebootMask()));
    E_Gate->setText(Shown(device.AfterRebootGateway()));

    // Labels size themselves to their text.
    IPSrcEdit->setText(QString::fromLatin1(device.AfterRebootIpSource().name));
    IPSrcEdit->adjustSize();
    IPSrcView->setText(QString::fromLatin1(device.CurrentIpSource().name));
    IPSrcView->adjustSize();

    DHCPView->setChecked(device.SwitchFlag(AddressMode::Dhcp, FlagsMoment::Now));
    IPGLView->setChecked(device.SwitchFlag(AddressMode::IpGleaning, FlagsMoment::Now));
    AIPView->setChecked(device.SwitchFlag(AddressMode::AutoIp, FlagsMoment::Now));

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
