// Button5Click and Button1Click on a real window over the fake socket layer and a fake echo
// library: nothing leaves the process.

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QString>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "CodePage.h"
#include "EchoTest.h"
#include "Exception.h"
#include "FakeEchoLibrary.h"
#include "FakePlatform.h"
#include "IcmpEcho.h"
#include "TMainWindow.h"

namespace kelvaro {
namespace {

using testing::FakeEchoLibrary;
using testing::FakePlatform;

// Port 5001 is the one the exchange sends to in RawExchangeTest's call log.
const QString Device = QStringLiteral("198.18.0.11");
const Ipv4Endpoint DeviceEndpoint{{198, 18, 0, 11}, 5001};

class TestPageWindow : public ::testing::Test {
protected:
    void SetUp() override {
        window = std::make_unique<TMainWindow>(nullptr, fake.platform);
        // Whatever the constructor did on the fake is cleared, so calls, sends and the counts seen
        // by each test come from its own click alone.
        fake.calls.clear();
        fake.sent.clear();
        Get<QLineEdit>("E_MyIP")->setText(Device);
    }

    template <class Control>
    Control* Get(const char* name) const {
        // A missing control fails the test with its object name, and null is returned to the
        // caller.
        Control* control = window->findChild<Control*>(QString::fromLatin1(name));
        EXPECT_NE(control, nullptr) << name;
        return control;
    }
    QStringList Lines() const {
        // Splitting on '\n' makes four lines without a trailing newline four entries, and "\n\n\n"
        // four empty ones.
        return Get<QPlainTextEdit>("RichEdit1")->toPlainText().split(QLatin1Char('\n'));
    }
    int Count(const std::string& call) const {
        return static_cast<int>(std::count(fake.calls.begin(), fake.calls.end(), call));
    }

    FakePlatform fake;
    std::unique_ptr<TMainWindow> window;
};

// With no echo library set, old text is replaced, not appended to; blockCount of 4 confirms
// exactly three separators.
TEST_F(TestPageWindow, WithoutTheEchoLibraryPingLeavesFourEmptyLines) {
    Get<QPlainTextEdit>("RichEdit1")->setPlainText(QStringLiteral("old\nlines\nhere"));

    window->Button5Click(nullptr);

    EXPECT_EQ(Lines(), QStringList({"", "", "", ""}));
    EXPECT_EQ(Get<QPlainTextEdit>("RichEdit1")->blockCount(), 4);
    EXPECT_TRUE(fake.calls.empty());  // no library, so no socket library start either
}

TEST_F(TestPageWindow, PingWritesOneLinePerEchoAndAnEmptyOneWhenNoReasonIsGiven) {
    FakeEchoLibrary library(fake.calls);
    fake.echoLibrary = &library;
    // Reply takes address, byte count, time in ms and TTL, as the expected line shows. A success
    // status without a reply has no reason text, so its line is empty.
    library.echoes = {FakeEchoLibrary::Reply("198.18.0.11", 32, 1, 64),
                      FakeEchoLibrary::NoReply(IcmpStatusSuccess),
                      FakeEchoLibrary::NoReply(IcmpStatusTimedOut),
                      FakeEchoLibrary::NoReply(IcmpStatusHostUnreachable)};

    Get<QPushButton>("Button5")->click();

    const QString reply = QStringLiteral("Reply from 198.18.0.11: bytes=32 time=1ms TTL=64");
    EXPECT_EQ(Lines(), QStringList({reply, "", "Request timed out.", "Remote host may be down."}));
    ASSERT_EQ(library.requests.size(), 4u);
    for (const auto& request : library.requests) {
        EXPECT_EQ(testing::DottedOf(request.destination), "198.18.0.11");
        EXPECT_EQ(request.timeoutMs, 100u);
    }
    // Every echo loads and releases both libraries on its own.
    EXPECT_EQ(Count("Load"), 4);
    EXPECT_EQ(Count("Startup"), 4);
    EXPECT_EQ(Count("Free"), 4);
    EXPECT_EQ(Count("Cleanup"), 4);
}

// A failed echo never repeats the "Reply from" of the echo before it, within a click or from the
// click before.
TEST_F(TestPageWindow, EveryEchoStartsFromAnEmptyLine) {
    FakeEchoLibrary library(fake.calls);
    fake.echoLibrary = &library;
    for (int echo = 0; echo < 4; ++echo)
        library.echoes.push_back(FakeEchoLibrary::Reply("198.18.0.11", 32, 2, 64));
    window->Button5Click(nullptr);
    ASSERT_EQ(Lines().size(), 4);

    // If the line state carried over, the first and third echoes would show an earlier "Reply
    // from" line instead of being empty.
    library.echoes = {FakeEchoLibrary::NoReply(IcmpStatusSuccess),
                      FakeEchoLibrary::Reply("198.18.0.11", 32, 3, 64),
                      FakeEchoLibrary::NoReply(IcmpStatusSuccess),
                      FakeEchoLibrary::NoReply(IcmpStatusTtlExpiredTransit)};
    window->Button5Click(nullptr);

    const QString reply = QStringLiteral("Reply from 198.18.0.11: bytes=32 time=3ms TTL=64");
    EXPECT_EQ(Lines(), QStringList({"", reply, "", "TTL expired in transit."}));
}

TEST_F(TestPageWindow, AnEchoWhoseLibraryCannotBeLoadedShowsAnEmptyLine) {
    FakeEchoLibrary library(fake.calls);
    fake.echoLibrary = &library;
    // Loads are counted from zero, so echoes 1 and 3 fail; only two requests are made, and the
    // second queued reply goes to echo 2.
    library.failingLoads = {1, 3};
    library.echoes = {FakeEchoLibrary::Reply("198.18.0.11", 32, 1, 64),
                      FakeEchoLibrary::Reply("198.18.0.11", 32, 2, 64)};

    window->Button5Click(nullptr);

    EXPECT_EQ(Lines(), QStringList({"Reply from 198.18.0.11: bytes=32 time=1ms TTL=64", "",
                                    "Reply from 198.18.0.11: bytes=32 time=2ms TTL=64", ""}));
    EXPECT_EQ(library.requests.size(), 2u);
}

// Neither a ping socket (net.ipv4.ping_group_range) nor a raw one (CAP_NET_RAW) is allowed.
TEST_F(TestPageWindow, WithoutAnyIcmpSocketEachLineSaysSo) {
    FakeEchoLibrary library(fake.calls);
    fake.echoLibrary = &library;
    library.createFails = true;
    library.createError = EPERM;

    window->Button5Click(nullptr);

    EXPECT_EQ(Lines(),
              QStringList(4, QStringLiteral("Can not open ICMP socket: permission denied.")));
    EXPECT_TRUE(library.requests.empty());
    // The socket library is still started and released once per echo even though the ICMP socket
    // is never created.
    EXPECT_EQ(Count("Cleanup"), 4);
}

TEST_F(TestPageWindow, PingTakesWhateverTheAddressFieldHolds) {
    FakeEchoLibrary library(fake.calls);
    fake.echoLibrary = &library;
    Get<QLineEdit>("E_MyIP")->setText(QStringLiteral("адрес"));
    window->Button5Click(nullptr);
    ASSERT_EQ(library.requests.size(), 4u);
    EXPECT_EQ(testing::DottedOf(library.requests[0].destination), "255.255.255.255");
}

TEST_F(TestPageWindow, ExchangeShowsTheReplyOfTheDevice) {
    Get<QLineEdit>("Edit1")->setText(QStringLiteral("Привет"));
    const QByteArray answer = ToCp1251(QStringLiteral("Ответ"));
    fake.QueueDatagram({answer.begin(), answer.end()}, 0, DeviceEndpoint);

    window->Button1Click(nullptr);

    EXPECT_EQ(Get<QLineEdit>("Edit2")->text(), QStringLiteral("Ответ"));
    ASSERT_EQ(fake.sent.size(), 1u);
    // The six bytes the request text becomes on the way out, with no terminator added.
    EXPECT_EQ(fake.sent[0].bytes, (std::vector<std::uint8_t>{0xCF, 0xF0, 0xE8, 0xE2, 0xE5, 0xF2}));
    EXPECT_EQ(fake.sent[0].to, DeviceEndpoint);
}

TEST_F(TestPageWindow, AnEmptyReplyEmptiesTheReplyField) {
    // An empty datagram from the device counts as a reply, so the field is emptied rather than set
    // to "ERROR!".
    fake.QueueDatagram({}, 0, DeviceEndpoint);
    Get<QPushButton>("Button1")->click();
    EXPECT_EQ(Get<QLineEdit>("Edit2")->text(), QString());
}

TEST_F(TestPageWindow, NoReplyLeavesError) {
    // The only datagram comes from .111 and is dropped, so the wait ends with no reply after a
    // single send.
    fake.QueueDatagram({'x'}, 0, {{198, 18, 0, 111}, 5001});
    window->Button1Click(nullptr);
    EXPECT_EQ(Get<QLineEdit>("Edit2")->text(), QStringLiteral("ERROR!"));
    EXPECT_EQ(fake.sent.size(), 1u);
}

TEST_F(TestPageWindow, AnAddressThatDoesNotParseSendsNothingAndLeavesError) {
    Get<QLineEdit>("E_MyIP")->setText(QStringLiteral("198.18.0.256"));
    window->Button1Click(nullptr);
    EXPECT_EQ(Get<QLineEdit>("Edit2")->text(), QStringLiteral("ERROR!"));
    // An octet of 256 is refused before Startup, yet the field still shows "ERROR!".
    EXPECT_TRUE(fake.calls.empty());
}

TEST_F(TestPageWindow, ASocketLayerFailureLeavesTheHandlerAfterError) {
    fake.startupFails = true;
    try {
        window->Button1Click(nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const Exception& error) {
        EXPECT_EQ(error.Message(), WinSockInitFailed);
    }
    // "ERROR!" is in the field even though the exception left the handler, so the field is set
    // before the exchange runs.
    EXPECT_EQ(Get<QLineEdit>("Edit2")->text(), QStringLiteral("ERROR!"));
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"Startup", "Cleanup"}));
}

}  // namespace
}  // namespace kelvaro
