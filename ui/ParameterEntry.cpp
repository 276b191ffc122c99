// Reading the Work page's after-reboot fields back into a device record.

#include "CodePage.h"
#include "DeviceRecord.h"
#include "TMainWindow.h"

using namespace kelvaro;

int TMainWindow::ParseDottedQuad(const QString& text, std::uint8_t* address) const {
    const QByteArray bytes = ToCp1251(text);
    return kelvaro::ParseDottedQuad(std::string_view(bytes.constData(), bytes.size()), address);
}

int TMainWindow::ReadParameterEdits(ConfigDatagram& record) {
    const DeviceRecord device(record);
    ConfigTargets targets{device.AfterRebootIp(), device.AfterRebootMask(),
                          device.AfterRebootGateway(), device.AfterRebootFlags()};
    // Switches are only turned on here: an unchecked box leaves the device's bit as it reported
    // it.
    const std::pair<QCheckBox*, AddressMode> boxes[] = {{DHCPEdit, AddressMode::Dhcp},
                                                        {IPGLEdit, AddressMode::IpGleaning},
                                                        {AIPEdit, AddressMode::AutoIp}};
    for (const auto& [box, mode] : boxes)
        if (box->isChecked()) targets.flags = WithSwitch(targets.flags, mode, true);

    // Read in order; a field that does not parse keeps what it read so far, and the fields after
    // it stay as they were.
    int result = 0;
    const std::pair<QLineEdit*, Ipv4Address*> fields[] = {
        {E_MyIP, &targets.ip}, {E_MyIP_Mask, &targets.mask}, {E_Gate, &targets.gateway}};
    for (const auto& [edit, address] : fields)
        if (ParseDottedQuad(edit->text(), address->data()) != DottedQuadValid) {
            result = 1;
            break;
        }
    SetAfterRebootTargets(record, targets);
    return result;
}
