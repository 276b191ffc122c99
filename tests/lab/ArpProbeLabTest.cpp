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
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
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

// What `run` returns, run in a child process: what it does to the child's capabilities stays there.
std::string InChild(const std::function<std::string()>& run) {
    int channel[2];
    if (pipe(channel) != 0) return "no pipe";
    const pid_t child = fork();
    if (child < 0) return "no child";
    if (child == 0) {
        close(channel[0]);
        const std::string said = run();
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
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "the child failed: " + said;
    return said;
}

// Takes CAP_NET_RAW out of the calling thread's effective set, and out of its permitted set too
// when `permitted` is false.
bool Withhold(bool permitted) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    data[CAP_NET_RAW / 32].effective &= ~(1u << (CAP_NET_RAW % 32));
    if (!permitted) data[CAP_NET_RAW / 32].permitted &= ~(1u << (CAP_NET_RAW % 32));
    return syscall(SYS_capset, &header, data) == 0;
}

// Whether CAP_NET_RAW is in the thread's set `field` ("CapEff", "CapPrm") as the system shows it.
std::string NetRawIn(const std::string& field) {
    std::FILE* status = std::fopen("/proc/thread-self/status", "r");
    if (status == nullptr) return "unreadable";
    std::string held = "absent";
    std::array<char, 256> line{};
    while (std::fgets(line.data(), line.size(), status) != nullptr) {
        const std::string text(line.data());
        if (text.rfind(field + ":", 0) != 0) continue;
        const unsigned long long bits = std::stoull(text.substr(field.size() + 1), nullptr, 16);
        held = (bits >> CAP_NET_RAW) & 1 ? "held" : "not held";
    }
    std::fclose(status);
    return held;
}

// Without CAP_NET_RAW (neither effective nor permitted) the system refuses the packet socket, and
// the probe says so instead of failing.
TEST_F(ArpProbeLab, WithoutTheCapabilityTheProbeIsSkippedWithItsReason) {
    const std::string said = InChild([&] {
        if (!Withhold(false)) return std::string("cannot drop the capability");
        return ProbeAddresses(SystemLinkLayer(), SystemPlatform().clock, {{DeviceIp(1), first}})
            .skipped;
    });
    EXPECT_EQ(said, "probe skipped: sending ARP needs root or the CAP_NET_RAW capability (" +
                        std::string(std::strerror(EPERM)) + ")");
}

// With CAP_NET_RAW permitted only, as a file capability leaves an ordinary user's program, the
// probe raises it to open its socket and drops it for good: it is then in neither set, and a
// later probe of the same program still runs.
TEST_F(ArpProbeLab, WithTheCapabilityPermittedOnlyTheProbeRunsAndLeavesItInNeitherSet) {
    const std::string said = InChild([&] {
        if (!Withhold(true)) return std::string("cannot drop the capability");
        const std::string before = NetRawIn("CapEff") + "/" + NetRawIn("CapPrm");
        std::string text = "before " + before;
        for (int probe = 0; probe < 2; ++probe) {
            const ProbeResult result =
                ProbeAddresses(SystemLinkLayer(), SystemPlatform().clock, {{DeviceIp(1), first}});
            text +=
                "; skipped '" + result.skipped + "' claims " + Macs(result.answers.at(0).claimedBy);
        }
        return text + "; after " + NetRawIn("CapEff") + "/" + NetRawIn("CapPrm");
    });
    const std::string claims = "; skipped '' claims " + FormatMacAddress(DeviceMac(1)) + " ";
    EXPECT_EQ(said, "before not held/held" + claims + claims + "; after not held/not held");
}

// A program that probes on threads of its own gets the capability taken up, and given up for
// good, on the thread that starts them: neither it nor the probing thread keeps it.
TEST_F(ArpProbeLab, PreparedForThreadsTheCapabilityIsGoneBeforeTheProbingThreadStarts) {
    const std::string said = InChild([&] {
        if (!Withhold(true)) return std::string("cannot drop the capability");
        SystemLinkLayer().PrepareForThreads();
        std::string text = "starter " + NetRawIn("CapEff") + "/" + NetRawIn("CapPrm");
        std::thread probing([&] {
            const ProbeResult result =
                ProbeAddresses(SystemLinkLayer(), SystemPlatform().clock, {{DeviceIp(1), first}});
            text += "; prober " + NetRawIn("CapEff") + "/" + NetRawIn("CapPrm") + "; skipped '" +
                    result.skipped + "' claims " + Macs(result.answers.at(0).claimedBy);
        });
        probing.join();
        return text;
    });
    EXPECT_EQ(said, "starter not held/not held; prober not held/not held; skipped '' claims " +
                        FormatMacAddress(DeviceMac(1)) + " ");
}

// A router doing proxy ARP (device 1's kernel, routing a subnet out of another link) answers an
// ordinary request for an address behind it, though never a probe: the address is held.
TEST_F(ArpProbeLab, AnAddressARouterAnswersForByProxyArpIsHeld) {
    const std::string ns = LabVariable("KELVARO_LAB_DEV1_NS");
    const std::string in = "ip netns exec " + ns + " ";
    const std::string link = ns;  // the device's link to its segment is named as its namespace
    const std::string setup = in + "ip link add kprx0 type veth peer name kprx1 && " + in +
                              "ip link set kprx1 up && " + in + "ip link set kprx0 up && " + in +
                              "ip route add 198.19.7.0/24 dev kprx0 && " + in +
                              "sysctl -qw net.ipv4.ip_forward=1 net.ipv4.conf." + link +
                              ".proxy_arp=1 net.ipv4.neigh." + link + ".proxy_delay=0 >/dev/null";
    ASSERT_EQ(std::system(setup.c_str()), 0) << setup;
    struct Undo {
        std::string command;
        ~Undo() { (void)std::system(command.c_str()); }
    } undo{in + "ip link del kprx0; " + in + "sysctl -qw net.ipv4.conf." + link +
           ".proxy_arp=0 >/dev/null"};

    const Ipv4Address routed{198, 19, 7, 5};
    const ProbeResult result =
        ProbeAddresses(SystemLinkLayer(), SystemPlatform().clock, {{routed, first}});

    ASSERT_EQ(result.skipped, "");
    ASSERT_EQ(result.answers.size(), 1u);
    EXPECT_EQ(result.answers[0].notProbed, "");
    EXPECT_EQ(result.answers[0].claimedBy, std::vector<MacAddress>{DeviceMac(1)})
        << Macs(result.answers[0].claimedBy);
}

}  // namespace
}  // namespace kelvaro::lab
