// The Test page of the real window on the system's sockets, inside the lab network only: the
// window's start-up search and every echo and datagram stay within the lab. The devices are
// those of the exchange lab (LabExchangeDevices in DiagnosticsLabTest.cpp); device 7 answers
// every text with "Привет" in code page 1251.
//
// What the exchange makes of a reply (cuts, empty replies, other senders) is tested on the fake
// sockets and once on the real ones in DiagnosticsLabTest.cpp; here only what the page adds:
// the text it shows, its code page both ways, and the real wait ending in "ERROR!".

#include <gtest/gtest.h>
#include <link.h>
#include <stdlib.h>

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QString>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "EchoLibraryLoader.h"
#include "IcmpEcho.h"
#include "LabSupport.h"
#include "TMainWindow.h"

namespace kelvaro {
namespace {

using testing::LabDevice;

class TestPageLab : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_LAB();
        // One window for the suite: its start-up search takes a second or two.
        if (!window) window = std::make_unique<TMainWindow>(nullptr, SystemPlatform());
    }
    static void TearDownTestSuite() { window.reset(); }

    template <class Control>
    static Control* Get(const char* name) {
        Control* control = window->findChild<Control*>(QString::fromLatin1(name));
        EXPECT_NE(control, nullptr) << name;
        return control;
    }
    static QStringList Ping(const std::string& address) {
        Get<QLineEdit>("E_MyIP")->setText(QString::fromStdString(address));
        Get<QPushButton>("Button5")->click();
        return Get<QPlainTextEdit>("RichEdit1")->toPlainText().split(QLatin1Char('\n'));
    }
    static QString Exchange(int device, const QString& request) {
        Get<QLineEdit>("E_MyIP")->setText(QString::fromStdString(LabDevice(device, "IP")));
        Get<QLineEdit>("Edit1")->setText(request);
        Get<QPushButton>("Button1")->click();
        return Get<QLineEdit>("Edit2")->text();
    }

    static std::unique_ptr<TMainWindow> window;
};

std::unique_ptr<TMainWindow> TestPageLab::window;

TEST_F(TestPageLab, PingOfAnAnsweringDeviceGivesFourReplyLines) {
    const QStringList lines = Ping(LabDevice(1, "IP"));
    ASSERT_EQ(lines.size(), 4);
    const QRegularExpression reply(
        QStringLiteral("^Reply from 198\\.18\\.0\\.11: bytes=32 time=[0-9]+ms TTL=64$"));
    for (const QString& line : lines)
        EXPECT_TRUE(reply.match(line).hasMatch()) << line.toStdString();
}

TEST_F(TestPageLab, PingOfAnUnusedAddressTimesOut) {
    EXPECT_EQ(Ping("198.18.0.250"), QStringList(4, QStringLiteral("Request timed out.")));
}

TEST_F(TestPageLab, PingOfAnEmptyFieldSendsNoBroadcast) {
    const long before = testing::DeviceIcmpMessagesIn(1);
    EXPECT_EQ(Ping(""), QStringList(4, QStringLiteral("Error code: 11018")));
    EXPECT_EQ(testing::DeviceIcmpMessagesIn(1), before);
}

TEST_F(TestPageLab, ExchangeShowsTheEcho) {
    EXPECT_EQ(Exchange(1, QStringLiteral("Hello, device")), QStringLiteral("Hello, device"));
}

TEST_F(TestPageLab, CyrillicGoesOutAndComesBackInCodePage1251) {
    const QString text = QStringLiteral("Привет, устройство! Ёё");
    EXPECT_EQ(Exchange(1, text), text);
    EXPECT_EQ(Exchange(7, QStringLiteral("x")), QStringLiteral("Привет"));
}

TEST_F(TestPageLab, ASilentDeviceLeavesError) {
    EXPECT_EQ(Exchange(6, QStringLiteral("anyone?")), QStringLiteral("ERROR!"));
}

// A throwaway folder, removed with everything in it.
class TemporaryFolder {
public:
    TemporaryFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kelvaro-lab-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A copy of the echo library cut short right after its program headers, as an interrupted copy
// leaves one: dlopen would map its segments from bytes the file no longer has and fault.
TEST(TestPageLabTruncatedLibrary, PingGivesFourEmptyLines) {
    REQUIRE_LAB();
    const TemporaryFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    const std::filesystem::path copy = folder.Path() / IcmpLibraryFileName;
    std::filesystem::copy_file(KELVARO_ICMP_LIBRARY, copy);
    ElfW(Ehdr) header{};
    std::ifstream(copy, std::ios::binary).read(reinterpret_cast<char*>(&header), sizeof header);
    const std::uintmax_t cut = header.e_phoff + std::uintmax_t{header.e_phnum} * header.e_phentsize;
    ASSERT_GT(cut, sizeof header);
    ASSERT_LT(cut, std::filesystem::file_size(copy));
    std::filesystem::resize_file(copy, cut);

    const std::unique_ptr<EchoLibraryLoader> loader = EchoLibraryLoaderAt(copy.string());
    Platform platform{SystemPlatform().sockets, SystemPlatform().clock, *loader};
    TMainWindow window(nullptr, platform);
    window.findChild<QLineEdit*>(QStringLiteral("E_MyIP"))
        ->setText(QString::fromStdString(LabDevice(1, "IP")));
    const long before = testing::DeviceIcmpMessagesIn(1);

    window.findChild<QPushButton*>(QStringLiteral("Button5"))->click();

    EXPECT_EQ(window.findChild<QPlainTextEdit*>(QStringLiteral("RichEdit1"))->toPlainText(),
              QStringLiteral("\n\n\n"));
    EXPECT_EQ(testing::DeviceIcmpMessagesIn(1), before);
}

}  // namespace
}  // namespace kelvaro
