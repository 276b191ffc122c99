// The window over the real socket layer, in the lab: what its start-up search lists and what
// "Записать" sends. (The Test page in the lab is tested with the diagnostics.)

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest/QTest>
#include <cstdio>
#include <functional>
#include <set>

#include "Journal.h"
#include "LabDevice.h"
#include "LabRecords.h"
#include "TMainWindow.h"

namespace kelvaro::lab {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Runs `action` and closes every message box that opens meanwhile; returns their texts.
std::vector<std::string> RunClosingBoxes(const std::function<void()>& action) {
    // The texts are kept in the order the boxes were found, one per box, so a test can require
    // exactly the messages it expects and no others.
    std::vector<std::string> texts;
    QTimer timer;
    timer.setInterval(10);
    // Every 10 ms the timer scans the top-level widgets; a timer also fires inside the event loop
    // of a modal box, so a box shown with exec inside `action` gets closed and `action` can go on.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            // done() hides the box, so a box already answered is not visible on later ticks and
            // its text is taken only once.
            if (box == nullptr || !box->isVisible()) continue;
            texts.push_back(box->text().toStdString());
            box->done(QMessageBox::Ok);
        }
    });
    timer.start();
    action();
    // The timer fires only while an event loop runs, so nothing is scanned once `action` has
    // returned; a box opened after that point is not counted.
    timer.stop();
    return texts;
}

// findChild searches all descendants by object name and type; a missing control throws with its
// name instead of yielding a null pointer.
template <class Control>
Control* Get(const TMainWindow& window, const char* name) {
    auto* control = window.findChild<Control*>(QString::fromLatin1(name));
    if (control == nullptr) throw std::runtime_error(std::string("no control ") + name);
    return control;
}

// Clearing first makes the typed text replace the field's content; keyClicks sends one key event
// per character, as typing would.
void Type(const TMainWindow& window, const char* field, const char* text) {
    auto* edit = Get<QLineEdit>(window, field);
    edit->clear();
    QTest::keyClicks(edit, QString::fromLatin1(text));
}

std::vector<std::string> Captions(const TMainWindow& window) {
    std::vector<std::string> captions;
    auto* list = Get<QTreeWidget>(window, "List");
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        captions.push_back(list->topLevelItem(i)->text(0).toStdString());
    return captions;
}

// Devices built here differ only in MAC and minor version, so with major 4 the caption for minor 2
// reads "00-1A-2B-3C-4D-02     v 4. 2".
DeviceDescription Device(const char* mac, std::uint8_t minor) {
    return DeviceDescription{.mac = mac,
                             .major = 4,
                             .minor = minor,
                             .capabilities = 0x07,
                             .savedFlags = 0x05,
                             .currentFlags = 0x02,
                             .savedIp = {198, 18, 3, 30},
                             .savedMask = {255, 255, 255, 0},
                             .savedGateway = {198, 18, 3, 1},
                             .currentIp = {198, 18, 4, 40},
                             .currentMask = {255, 255, 0, 0},
                             .currentGateway = {198, 18, 4, 1},
                             .tail = {0xCA, 0xFE}};
}

// The constructor searches.
std::unique_ptr<TMainWindow> OpenWindow() {
    return std::make_unique<TMainWindow>(nullptr, SystemPlatform());
}

TEST(WindowLab, ListsTheDevicesAndWritesToTheSelectedOne) {
    REQUIRE_LAB();
    const DeviceDescription a = Device("00:1A:2B:3C:4D:01", 1);
    const DeviceDescription b = Device("00:1A:2B:3C:4D:02", 2);
    const DeviceDescription c = Device("00:1A:2B:3C:4D:03", 3);
    LabDevice first(1, WithDelay(a, "0"));
    LabDevice second(2, WithDelay(b, "150"));
    LabDevice third(3, WithDelay(c, "300"));

    auto window = OpenWindow();
    // Captions show the MAC with dashes instead of colons, five spaces, then the version; the
    // three devices are expected in MAC order.
    ASSERT_THAT(Captions(*window),
                ElementsAre("00-1A-2B-3C-4D-01     v 4. 1", "00-1A-2B-3C-4D-02     v 4. 2",
                            "00-1A-2B-3C-4D-03     v 4. 3"));
    auto* list = Get<QTreeWidget>(*window, "List");
    // Index 1 is the device whose MAC ends in 02, the only one the write may reach.
    list->setCurrentItem(list->topLevelItem(1));
    Type(*window, "E_MyIP", "198.18.5.5");
    Type(*window, "E_MyIP_Mask", "255.255.128.0");
    Type(*window, "E_Gate", "198.18.5.1");
    // The count of paired journal records is taken before the write, so the check below asks for
    // exactly one new record whatever earlier runs left in the journal at its default path.
    const journal::Journal log(journal::Journal::DefaultPath());
    const std::size_t journalled = journal::PairEntries(log.Read().entries).size();
    // An empty list means the save showed no message box at all, neither an error nor a notice.
    EXPECT_THAT(RunClosingBoxes([&] { window->actSaveExecute(nullptr); }), IsEmpty());
    for (LabDevice* device : {&first, &second, &third}) device->Sync();

    // Journalled: the device's values as its reply gave them, and the values sent.
    const auto records = journal::PairEntries(log.Read().entries);
    ASSERT_EQ(records.size(), journalled + 1);
    const journal::JournalRecord& record = records.back();
    EXPECT_EQ(FormatMacAddress(record.write.mac), "00-1A-2B-3C-4D-02");
    // The previous values recorded are the saved parameters from b's reply, not the typed values
    // and not b's current ones.
    EXPECT_EQ(record.write.previous, journal::SavedParameters(b.FoundedReply()));
    EXPECT_EQ(record.write.requested.ip, (Ipv4Address{198, 18, 5, 5}));
    EXPECT_EQ(record.write.requested.gateway, (Ipv4Address{198, 18, 5, 1}));
    EXPECT_FALSE(record.write.interfaces.empty());
    ASSERT_TRUE(record.outcome);
    EXPECT_EQ(record.outcome->outcome, journal::Outcome::Written);

    // The expected request is b's reply with only the saved address, mask and gateway replaced by
    // the typed values; comparing hex strings makes a mismatch show its bytes.
    DeviceDescription written = b;
    written.savedIp = {198, 18, 5, 5};
    written.savedMask = {255, 255, 128, 0};
    written.savedGateway = {198, 18, 5, 1};
    ConfigDatagram expected = MakeConfigRequest(written.FoundedReply());
    EXPECT_THAT(HexAll(second.RecordedRequests()), ElementsAre(Hex(expected)));
    EXPECT_THAT(first.RecordedRequests(), IsEmpty());
    EXPECT_THAT(third.RecordedRequests(), IsEmpty());
}

TEST(WindowLab, InvalidMaskSendsNothing) {
    REQUIRE_LAB();
    LabDevice device(1, Device("00:1A:2B:3C:4D:01", 1).Arguments());
    auto window = OpenWindow();
    ASSERT_EQ(Captions(*window).size(), 1u);

    Type(*window, "E_MyIP", "198.18.5.5");
    // "255.255.0" has three parts, so the save is refused with one box and the device records no
    // request.
    Type(*window, "E_MyIP_Mask", "255.255.0");
    Type(*window, "E_Gate", "198.18.5.1");
    EXPECT_THAT(RunClosingBoxes([&] { window->actSaveExecute(nullptr); }),
                ElementsAre("Retype parameters!"));
    device.Sync();
    EXPECT_THAT(device.RecordedRequests(), IsEmpty());
}

// 200 devices answer, from 200 addresses: the window lists the first 128 and has no slot for more.
TEST(WindowLab, TwoHundredSendersFillTheTableWithExactly128Items) {
    REQUIRE_LAB();
    constexpr int Senders = 200;
    LabDevice crowd(1, {"--mac", "02:00:00:00:10:00", "--version", "1.0", "--crowd",
                        std::to_string(Senders), "--crowd-first", "198.18.8.1"});
    std::set<std::string> members;
    // Expected captions: MAC 02-00-00-00-10-00 plus i, carried into the fifth byte every 256; i =
    // 0 gives "02-00-00-00-10-00" and i = 199 gives "02-00-00-00-10-C7".
    for (int i = 0; i < Senders; ++i) {
        char caption[64];
        std::snprintf(caption, sizeof caption, "02-00-00-00-%02X-%02X     v 1. 0", 0x10 + i / 256,
                      i % 256);
        members.insert(caption);
    }

    auto window = OpenWindow();

    const auto captions = Captions(*window);
    ASSERT_EQ(captions.size(), 128u);
    EXPECT_EQ(std::set<std::string>(captions.begin(), captions.end()).size(), 128u)
        << "every item a different sender";
    for (std::size_t item = 0; item < captions.size(); ++item) {
        EXPECT_TRUE(members.count(captions[item]) == 1) << captions[item];
        // Each list item must match the table entry at the same index, so the list and DeviceTable
        // stay in step.
        EXPECT_EQ(FormatDeviceCaption(window->DeviceTable[item]), captions[item]) << item;
    }
}

// Another program takes port 5002 after the window has opened: a click on "Поиск устройств"
// says so in the error box, and the window stays with an empty list.
TEST(WindowLab, BusyPortOnAClickShowsItsMessageAndAnEmptyList) {
    REQUIRE_LAB();
    LabDevice device(1, Device("00:1A:2B:3C:4D:01", 1).Arguments());
    auto window = OpenWindow();
    ASSERT_EQ(Captions(*window).size(), 1u);

    // The holder is a UDP socket bound to ConfigPort on any local address (sin_addr is zero from
    // value initialisation), opened only after the window's own search at start-up.
    const int holder = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(ConfigPort);
    ASSERT_EQ(bind(holder, reinterpret_cast<const sockaddr*>(&local), sizeof local), 0);
    const auto boxes = RunClosingBoxes(
        [&] { QTest::mouseClick(Get<QPushButton>(*window, "btnSearch"), Qt::LeftButton); });
    // The port is released right after the click and before the checks, so it is free again
    // whatever they find.
    close(holder);

    EXPECT_THAT(boxes, ElementsAre("UDP port 5002 is in use."));
    // The failed search empties the list, even though the start-up search had found one device.
    EXPECT_THAT(Captions(*window), IsEmpty());
}

}  // namespace
}  // namespace kelvaro::lab
