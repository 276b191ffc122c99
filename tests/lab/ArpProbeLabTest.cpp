// The address-conflict probe on the machine's packet sockets, in a lab with one device namespace
// on the host's first segment and two on its second, the first of those outside the host's
// subnet there. A namespace's kernel answers ARP for the addresses it holds, as any host does.

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <net/if.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ArpProbe.h"
#include "DeviceRecord.h"
#include "HeldAddresses.h"
#include "LabDevice.h"

namespace kelvaro::lab {
namespace {

Ipv4Address Address(const std::string& text) {
    const std::optional<Ipv4Address> address = ParseAddress(text);
    if (!address) throw std::runtime_error("not an address: " + text);
    return *address;
}

Ipv4Address DeviceIp(int device, const char* which = "IP") {
    return Address(LabVariable("KELVARO_LAB_DEV" + std::to_string(device) + "_" + which));
}

unsigned HostInterface(const char* variable) {
    const unsigned index = if_nametoindex(LabVariable(variable).c_str());
    if (index == 0) throw std::runtime_error(std::string("no interface for ") + variable);
    return index;
}

std::string Macs(const std::vector<MacAddress>& macs) {
    std::string text;
    for (const MacAddress& mac : macs) text += FormatMacAddress(mac) + " ";
    return text;
}

class ArpProbeLab : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_LAB();
        first = HostInterface("KELVARO_LAB_HOST_IF");
        second = HostInterface("KELVARO_LAB_HOST_IF2");
    }
    unsigned first = 0;
    unsigned second = 0;
};

TEST_F(ArpProbeLab, AnAddressANamespaceHoldsNamesItsLinkAddressAndAFreeOneGetsNoAnswer) {
    const Ipv4Address free{198, 18, 0, 77};
    const ProbeResult result =
        ProbeAddresses(SystemLinkLayer(), SystemPlatform().clock,
                       {{DeviceIp(1), first}, {DeviceIp(1, "ALT_IP"), first}, {free, first}});

    ASSERT_EQ(result.skipped, "");
    ASSERT_EQ(result.answers.size(), 3u);
    const std::vector<MacAddress> device1{DeviceMac(1)};
    for (const ProbeAnswer& answer : result.answers) EXPECT_EQ(answer.notProbed, "");
    EXPECT_EQ(result.answers[0].claimedBy, device1) << Macs(result.answers[0].claimedBy);
    EXPECT_EQ(result.answers[1].claimedBy, device1) << Macs(result.answers[1].claimedBy);
    EXPECT_TRUE(result.answers[2].claimedBy.empty()) << Macs(result.answers[2].claimedBy);

    // Held by another host, unless a found device reports it as its current address.
    const std::vector<HeldAddress> held = HeldByOtherHosts(result, {DeviceIp(1, "ALT_IP")});
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].target.address, DeviceIp(1));
    EXPECT_EQ(held[0].heldBy, DeviceMac(1));
}

TEST_F(ArpProbeLab, ProbesASegmentWhereTheMachineHoldsNoAddressAndOnlyThroughTheInterfaceGiven) {
    // Device 2 holds 198.18.2.x on the second segment, where the host holds only 198.18.1.1;
    // device 3 holds an address in the host's subnet there. Device 1's address, asked for on
    // the second segment, is held by nobody there.
    const ProbeResult result =
        ProbeAddresses(SystemLinkLayer(), SystemPlatform().clock,
                       {{DeviceIp(2), second}, {DeviceIp(3), second}, {DeviceIp(1), second}});

    ASSERT_EQ(result.skipped, "");
    ASSERT_EQ(result.answers.size(), 3u);
    EXPECT_EQ(result.answers[0].claimedBy, std::vector<MacAddress>{DeviceMac(2)})
        << Macs(result.answers[0].claimedBy);
    EXPECT_EQ(result.answers[1].claimedBy, std::vector<MacAddress>{DeviceMac(3)})
        << Macs(result.answers[1].claimedBy);
    EXPECT_TRUE(result.answers[2].claimedBy.empty()) << Macs(result.answers[2].claimedBy);
}

TEST_F(ArpProbeLab, AWholeSubnetAtOnceFindsJustTheAddressesHeld) {
    // 198.18.0.2-254: the host's own 198.18.0.1 is left out; device 1 holds two of them.
    std::vector<ProbeTarget> targets;
    for (int last = 2; last <= 254; ++last)
        targets.push_back({{198, 18, 0, static_cast<std::uint8_t>(last)}, first});
    const ProbeResult result = ProbeAddresses(SystemLinkLayer(), SystemPlatform().clock, targets);

    ASSERT_EQ(result.skipped, "");
    std::vector<Ipv4Address> answered;
    for (const ProbeAnswer& answer : result.answers) {
        EXPECT_EQ(answer.notProbed, "");
        if (answer.claimedBy.empty()) continue;
        answered.push_back(answer.target.address);
        EXPECT_EQ(answer.claimedBy, std::vector<MacAddress>{DeviceMac(1)})
            << Macs(answer.claimedBy);
    }
    EXPECT_EQ(answered, (std::vector<Ipv4Address>{DeviceIp(1), DeviceIp(1, "ALT_IP")}));
}

TEST_F(ArpProbeLab, AnInterfaceWithoutEthernetIsNotProbed) {
    const unsigned loopback = if_nametoindex("lo");
    ASSERT_NE(loopback, 0u);
    const ProbeResult result =
        ProbeAddresses(SystemLinkLayer(), SystemPlatform().clock, {{{198, 18, 0, 1}, loopback}});
    ASSERT_EQ(result.answers.size(), 1u);
    EXPECT_EQ(result.answers[0].notProbed,
              "interface " + std::to_string(loopback) + " has no Ethernet address");
}

// Without CAP_NET_RAW (dropped from the effective set of a child, for good) the system refuses the
// packet socket, and the probe says so instead of failing.
TEST_F(ArpProbeLab, WithoutTheCapabilityTheProbeIsSkippedWithItsReason) {
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(channel[0]);
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        std::string said = "cannot drop the capability";
        if (syscall(SYS_capget, &header, data) == 0) {
            data[CAP_NET_RAW / 32].effective &= ~(1u << (CAP_NET_RAW % 32));
            if (syscall(SYS_capset, &header, data) == 0)
                said = ProbeAddresses(SystemLinkLayer(), SystemPlatform().clock,
                                      {{DeviceIp(1), first}})
                           .skipped;
        }
        const ssize_t written = write(channel[1], said.data(), said.size());
        _exit(written == static_cast<ssize_t>(said.size()) ? 0 : 1);
    }
    close(channel[1]);
    std::string said;
    std::array<char, 256> chunk{};
    for (ssize_t got; (got = read(channel[0], chunk.data(), chunk.size())) > 0;)
        said.append(chunk.data(), static_cast<std::size_t>(got));
    close(channel[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(said, "probe skipped: sending ARP needs root or the CAP_NET_RAW capability (" +
                        std::string(std::strerror(EPERM)) + ")");
}

}  // namespace
}  // namespace kelvaro::lab
