// Reading the Work page's after-reboot fields: one window on the offscreen platform over the fake
// socket layer, whose three address edits get their texts from the input.
//
// Input: one byte whose bits 0-2 check DHCPEdit, IPGLEdit and AIPEdit, then the texts of
// E_MyIP, E_MyIP_Mask and E_Gate as UTF-8, separated by newlines.

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <cstdlib>

#include "CodePage.h"
#include "ConfigDatagram.h"
#include "FakePlatform.h"
#include "FuzzInput.h"
#include "TMainWindow.h"

using namespace kelvaro;
using kelvaro::testing::FakePlatform;

namespace {

TMainWindow* window = nullptr;

constexpr const char* EditNames[] = {"E_MyIP", "E_MyIP_Mask", "E_Gate"};
constexpr std::size_t EditOffsets[] = {field::SavedIp, field::SavedMask, field::SavedGateway};
constexpr const char* BoxNames[] = {"DHCPEdit", "IPGLEdit", "AIPEdit"};
constexpr std::uint8_t BoxBits[] = {flag::Dhcp, flag::IpGleaning, flag::AutoIp};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Never a display: the offscreen platform, whatever the environment says.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Qt gets an argument list of its own: libFuzzer's flags are not for it.
    static int argc = 1;
    static char name[] = "kelvaro-fuzz";
    static char* argv[] = {name, nullptr};
    static QApplication application(argc, argv);
    // The start-up search of the window finds nothing on the fake and opens the hint page.
    static FakePlatform fake;
    window = new TMainWindow(nullptr, fake.platform);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::InputReader input(data, size);
    const std::uint8_t boxes = input.Byte();
    const std::vector<std::uint8_t> rest = input.Rest();
    const QList<QByteArray> lines =
        QByteArray(reinterpret_cast<const char*>(rest.data()), static_cast<qsizetype>(rest.size()))
            .split('\n');

    std::uint8_t expectedFlags = 0x48;  // a reported SavedFlags byte with bits outside 0-2 set
    for (int i = 0; i < 3; ++i) {
        const bool checked = (boxes >> i & 1) != 0;
        window->findChild<QCheckBox*>(BoxNames[i])->setChecked(checked);
        if (checked) expectedFlags |= BoxBits[i];
    }
    QLineEdit* edits[3];
    for (int i = 0; i < 3; ++i) {
        edits[i] = window->findChild<QLineEdit*>(EditNames[i]);
        edits[i]->setText(i < lines.size() ? QString::fromUtf8(lines[i]) : QString());
    }

    ConfigDatagram record;
    for (std::size_t i = 0; i < record.size(); ++i) record[i] = static_cast<std::uint8_t>(i * 37);
    record[field::SavedFlags] = 0x48;
    const ConfigDatagram before = record;
    const int result = window->ReadParameterEdits(record);

    // 0 when all three fields parse, else 1 at the first that does not, leaving the later ones.
    int expected = 0;
    std::size_t parsed = 3;
    for (std::size_t i = 0; i < 3 && expected == 0; ++i) {
        const QByteArray bytes = ToCp1251(edits[i]->text());
        std::uint8_t address[4];
        if (ParseDottedQuad(std::string_view(bytes.constData(), bytes.size()), address) !=
            DottedQuadValid) {
            expected = 1;
            parsed = i;
        } else {
            FUZZ_CHECK(std::equal(address, address + 4, record.begin() + EditOffsets[i]));
        }
    }
    FUZZ_CHECK(result == expected);
    FUZZ_CHECK(record[field::SavedFlags] == expectedFlags);
    for (std::size_t i = parsed + 1; i < 3; ++i)
        FUZZ_CHECK(std::equal(before.begin() + EditOffsets[i], before.begin() + EditOffsets[i] + 4,
                              record.begin() + EditOffsets[i]));
    // Nothing outside the flags and the three addresses changes.
    for (std::size_t i = 0; i < record.size(); ++i)
        if (i != field::SavedFlags && (i < field::SavedIp || i >= field::SavedGateway + 4))
            FUZZ_CHECK(record[i] == before[i]);
    return 0;
}
