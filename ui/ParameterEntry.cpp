// Reading the Work page's after-reboot fields back into a device record.

#include "CodePage.h"
#include "TMainWindow.h"

using namespace kelvaro;

int TMainWindow::ParseDottedQuad(const QString& text, std::uint8_t* address) const {
    const QByteArray bytes = ToCp1251(text);
    return kelvaro::ParseDottedQuad(std::string_view(bytes.constData(), bytes.size()), address);
}

int TMainWindow::ReadParameterEdits(ConfigDatagram& record) {
    // Bits are only set here: an unchecked box leaves the device's bit as it reported it.
    if (DHCPEdit->isChecked()) record[field::SavedFlags] |= flag::Dhcp;
    if (IPGLEdit->isChecked()) record[field::SavedFlags] |= flag::IpGleaning;
    if (AIPEdit->isChecked()) record[field::SavedFlags] |= flag::AutoIp;

    const std::pair<QLineEdit*, std::size_t> fields[] = {
        {E_MyIP, field::SavedIp}, {E_MyIP_Mask, field::SavedMask}, {E_Gate, field::SavedGateway}};
    for (const auto& [edit, offset] : fields)
        if (ParseDottedQuad(edit->text(), record.data() + offset) != DottedQuadValid) return 1;
    return 0;
}
