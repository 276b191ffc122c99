// The echo helper library and the raw exchange over real sockets, inside the lab network.
//
// Echo group (lab.sh --devices 2): devices 1 and 2 only answer pings, which their kernels do.
// Exchange group: the simulators of devices 1-7 answer text datagrams as LabExchangeDevices says.

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <regex>
#include <string>

#include "EchoTest.h"
#include "IcmpEcho.h"
#include "LabSupport.h"
#include "Letters.h"
#include "RawExchange.h"

namespace kelvaro {
namespace {

using testing::DeviceIcmpMessagesIn;
using testing::LabDevice;
using testing::Letters;
using testing::RunHere;
using testing::RunInDevice;

constexpr const char* UnusedLabAddress = "198.18.0.250";

enum class EchoSocket { Raw, Datagram };

// The lab's host namespace has its own ping_group_range: setting it decides which kind of
// socket the library gets (a ping socket when our group is in the range).
void UseEchoSocket(EchoSocket kind) {
    const char* range = kind == EchoSocket::Datagram ? "0 2147483647" : "1 0";
    ASSERT_EQ(RunHere(std::string("echo '") + range + "' > /proc/sys/net/ipv4/ping_group_range"),
              0);
}

std::string PingOnce(const std::string& address, std::int32_t timeout = 100) {
    std::array<char, EchoLineSize> line{};
    PingHost(address.c_str(), timeout, 1, line.data());
    return line.data();
}

class LabEcho : public ::testing::TestWithParam<EchoSocket> {
protected:
    void SetUp() override {
        REQUIRE_LAB();
        UseEchoSocket(GetParam());
    }
};

TEST_P(LabEcho, AnAnsweringDeviceGivesReplyLines) {
    const std::string device = LabDevice(1, "IP");
    const std::regex reply("Reply from " + std::regex_replace(device, std::regex("\\."), "\\.") +
                           ": bytes=32 time=[0-9]+ms TTL=64");
    for (int echo = 0; echo < 4; ++echo) {
        const std::string line = PingOnce(device);
        EXPECT_TRUE(std::regex_match(line, reply)) << line;
    }
}

TEST_P(LabEcho, AnUnusedAddressTimesOut) {
    EXPECT_EQ(PingOnce(UnusedLabAddress), "Request timed out.");
}

TEST_P(LabEcho, BroadcastAndUnspecifiedTargetsAreRefusedWithoutSending) {
    const long before = DeviceIcmpMessagesIn(1);
    ASSERT_GE(before, 0);
    for (const char* target : {"255.255.255.255", "", "0.0.0.0", "198.18.0.255", "224.0.0.1"})
        EXPECT_EQ(PingOnce(target), "Error code: 11018") << "target '" << target << "'";
    EXPECT_EQ(DeviceIcmpMessagesIn(1), before);
    // The counter does see an echo that is sent.
    PingOnce(LabDevice(1, "IP"));
    EXPECT_GT(DeviceIcmpMessagesIn(1), before);
}

// Device 1 becomes a router that has no way on to 198.18.64.0/24.
TEST_P(LabEcho, AnUnreachableReportFromARouterSaysTheHostMayBeDown) {
    ASSERT_EQ(RunInDevice(1,
                          "sysctl -qw net.ipv4.ip_forward=1 net.ipv4.icmp_ratelimit=0 && "
                          "ip route replace unreachable 198.18.64.0/24"),
              0);
    ASSERT_EQ(RunHere("ip route replace 198.18.64.0/24 via " + LabDevice(1, "IP")), 0);
    EXPECT_EQ(PingOnce("198.18.64.1", 1000), "Remote host may be down.");
}

// Devices 1 and 2 hand 198.18.65.0/24 to each other until the TTL runs out; on the way device 1
// may send redirects, which are no answer and must not end the wait.
TEST_P(LabEcho, ARoutingLoopEndsInTtlExpired) {
    for (int device : {1, 2}) {
        const std::string next = LabDevice(3 - device, "IP");
        ASSERT_EQ(RunInDevice(device,
                              "sysctl -qw net.ipv4.ip_forward=1 net.ipv4.icmp_ratelimit=0 && "
                              "ip route replace 198.18.65.0/24 via " +
                                  next),
                  0);
    }
    ASSERT_EQ(RunHere("ip route replace 198.18.65.0/24 via " + LabDevice(1, "IP")), 0);
    EXPECT_EQ(PingOnce("198.18.65.1", 1000), "TTL expired in transit.");
}

INSTANTIATE_TEST_SUITE_P(Sockets, LabEcho, ::testing::Values(EchoSocket::Raw, EchoSocket::Datagram),
                         [](const auto& info) {
                             return info.param == EchoSocket::Raw ? "Raw" : "Datagram";
                         });

// PingOnce in a child process that has given up CAP_NET_RAW, which a raw socket needs: the line
// it got, or what kept it from pinging.
std::string PingWithoutRawSockets(const std::string& address) {
    int ends[2];
    if (pipe(ends) != 0) return "no pipe";
    const pid_t child = fork();
    if (child < 0) return "no child";
    if (child == 0) {
        close(ends[0]);
        std::string line = "CAP_NET_RAW stayed";
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct capabilities[_LINUX_CAPABILITY_U32S_3]{};
        if (syscall(SYS_capget, &header, capabilities) == 0) {
            capabilities[CAP_TO_INDEX(CAP_NET_RAW)].effective &= ~CAP_TO_MASK(CAP_NET_RAW);
            if (syscall(SYS_capset, &header, capabilities) == 0) line = PingOnce(address);
        }
        const ssize_t written = write(ends[1], line.data(), line.size());
        _exit(written == static_cast<ssize_t>(line.size()) ? 0 : 1);
    }
    close(ends[1]);
    std::string line;
    std::array<char, 256> chunk{};
    ssize_t read = 0;
    while ((read = ::read(ends[0], chunk.data(), chunk.size())) > 0)
        line.append(chunk.data(), static_cast<std::size_t>(read));
    close(ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? line : "the child failed";
}

// No group may have a ping socket, and without CAP_NET_RAW no raw socket either.
TEST(LabEchoWithoutIcmpSockets, EachEchoSaysThatNoneIsAllowed) {
    REQUIRE_LAB();
    UseEchoSocket(EchoSocket::Raw);
    const long before = DeviceIcmpMessagesIn(1);
    ASSERT_GE(before, 0);
    EXPECT_EQ(PingWithoutRawSockets(LabDevice(1, "IP")),
              "Can not open ICMP socket: permission denied.");
    EXPECT_EQ(DeviceIcmpMessagesIn(1), before);
    // With the capability the same echo goes out.
    PingOnce(LabDevice(1, "IP"));
    EXPECT_GT(DeviceIcmpMessagesIn(1), before);
}

// What the simulator of each device of the exchange group does (see tests/diagnostics).
enum LabExchangeDevices {
    EchoingDevice = 1,
    Reply400Device = 2,    // 400 bytes 'A'..'Z'
    ZeroInsideDevice = 3,  // "ab", zero, "cd"
    EmptyReplyDevice = 4,  // 0 bytes
    OtherFirstDevice = 5,  // "OTHER" from its second address, then the echo
    SilentDevice = 6,      // never answers
};

class LabExchange : public ::testing::Test {
protected:
    void SetUp() override { REQUIRE_LAB(); }

    static std::optional<std::string> Exchange(const std::string& destination,
                                               const std::string& request) {
        return ExchangeText(SystemPlatform(), destination, request);
    }
};

TEST_F(LabExchange, TheDevicesAnswerIsTheReply) {
    EXPECT_EQ(Exchange(LabDevice(EchoingDevice, "IP"), "hello, device"), "hello, device");
}

TEST_F(LabExchange, AnEmptyRequestGetsItsEmptyEcho) {
    EXPECT_EQ(Exchange(LabDevice(EchoingDevice, "IP"), ""), "");
}

TEST_F(LabExchange, ALongReplyIsCutTo301Bytes) {
    EXPECT_EQ(Exchange(LabDevice(Reply400Device, "IP"), "x"), Letters(301));
}

TEST_F(LabExchange, AReplyIsCutAtItsZeroByte) {
    EXPECT_EQ(Exchange(LabDevice(ZeroInsideDevice, "IP"), "x"), "ab");
}

TEST_F(LabExchange, AnEmptyReplyIsEmpty) {
    EXPECT_EQ(Exchange(LabDevice(EmptyReplyDevice, "IP"), "x"), "");
}

TEST_F(LabExchange, ADatagramFromAnotherAddressIsPassedOver) {
    EXPECT_EQ(Exchange(LabDevice(OtherFirstDevice, "IP"), "hi"), "hi");
}

TEST_F(LabExchange, NoReplyWithinTheSecondIsNone) {
    EXPECT_EQ(Exchange(LabDevice(SilentDevice, "IP"), "anyone?"), std::nullopt);
    EXPECT_EQ(Exchange(UnusedLabAddress, "anyone?"), std::nullopt);
}

// Broadcast is off on the socket: the send fails and no device answers.
TEST_F(LabExchange, ABroadcastDestinationGetsNoReply) {
    EXPECT_EQ(Exchange("198.18.0.255", "x"), std::nullopt);
    EXPECT_EQ(Exchange("255.255.255.255", "x"), std::nullopt);
}

}  // namespace
}  // namespace kelvaro
