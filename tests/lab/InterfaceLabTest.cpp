// The host's interfaces as the search sees them, in a lab built with --host-same-segment: the
// host holds 198.18.0.1 on its first interface and 198.18.0.2 on another interface on the same
// segment, and the devices reach 198.18.0.2 through the first interface.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <string>
#include <vector>

#include "DeviceSearch.h"
#include "LabDevice.h"
#include "SocketLibraryUse.h"

extern char** environ;

namespace kelvaro::lab {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;

// Runs `ip` with `arguments` inside the host namespace; true when it succeeded.
bool Ip(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "ip");
    std::vector<char*> argv;
    for (std::string& word : arguments) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "ip", nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<FoundedReply> Search(const std::vector<std::string>& interfaces, SearchRun* run) {
    Platform& platform = SystemPlatform();
    SocketLibraryUse use(platform.sockets);
    SearchSettings settings;
    settings.interfaces = interfaces;
    std::vector<FoundedReply> replies;
    *run = SearchDevices(platform, settings, [&](const FoundedReply& reply) {
        replies.push_back({nullptr, reply.size, reply.arrival});
    });
    return replies;
}

class InterfaceLab : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_LAB();
        first = LabVariable("KELVARO_LAB_HOST_IF");
        same = LabVariable("KELVARO_LAB_HOST_IF_SAME");
        sameIp = LabVariable("KELVARO_LAB_HOST_IP_SAME");
    }
    std::string first, same, sameIp;
};

// The device answers 198.18.0.2, the address the request came from, but its reply comes in on
// the first interface: it still answers a search through the other one.
TEST_F(InterfaceLab, ReplyComingInOnTheOtherInterfaceAnswersTheSearchThroughItsAddress) {
    LabDevice device(1, {"--mac", "00:1A:2B:3C:4D:21", "--version", "2.1"});
    SearchRun run;
    const std::vector<FoundedReply> replies = Search({same}, &run);

    ASSERT_EQ(run.interfaces.size(), 1u);
    EXPECT_EQ(run.interfaces[0].name, same);
    ASSERT_EQ(replies.size(), 1u) << "the reply to " << sameIp << " was passed over";
    EXPECT_EQ(replies[0].arrival.interfaceIndex, if_nametoindex(first.c_str()))
        << "the lab should bring the reply in on the first interface";
    EXPECT_EQ(replies[0].arrival.destination, (Ipv4Address{198, 18, 0, 2}));
    EXPECT_EQ(device.SearchesReceived(), 1);
}

// A second address with a label of its own (first:7) is the same interface, not another one: the
// request leaves once through it, and an interface whose only address is labelled is found by
// its own name.
TEST_F(InterfaceLab, LabelledAddressesBelongToTheirInterface) {
    ASSERT_TRUE(Ip({"addr", "add", "198.18.0.3/24", "dev", first, "label", first + ":7"}));
    ASSERT_TRUE(Ip({"addr", "del", sameIp + "/24", "dev", same}));
    ASSERT_TRUE(Ip({"addr", "add", sameIp + "/24", "dev", same, "label", same + ":7"}));
    LabDevice device(1, {"--mac", "00:1A:2B:3C:4D:22", "--version", "2.2"});

    const std::vector<NetworkInterface> listed = SystemPlatform().sockets.ListInterfaces();
    const unsigned index = if_nametoindex(first.c_str());
    const auto entries = std::count_if(listed.begin(), listed.end(),
                                       [&](const NetworkInterface& i) { return i.index == index; });
    EXPECT_EQ(entries, 1);
    const auto entry = std::find_if(listed.begin(), listed.end(),
                                    [&](const NetworkInterface& i) { return i.index == index; });
    ASSERT_NE(entry, listed.end());
    EXPECT_EQ(entry->name, first);
    EXPECT_EQ(entry->address, (Ipv4Address{198, 18, 0, 1}));
    EXPECT_THAT(entry->addresses, Contains(Ipv4Address{198, 18, 0, 3}));

    SearchRun run;
    const std::vector<FoundedReply> throughSame = Search({same}, &run);
    ASSERT_EQ(run.interfaces.size(), 1u);
    EXPECT_EQ(run.interfaces[0].name, same);
    EXPECT_EQ(throughSame.size(), 1u);

    const int searchesBefore = device.SearchesReceived();
    const std::vector<FoundedReply> everywhere = Search({}, &run);
    std::vector<std::string> names;
    for (const NetworkInterface& i : run.interfaces) names.push_back(i.name);
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected{first, same};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected) << "one send per interface, none per label";
    WaitUntil([&] { return device.SearchesReceived() == searchesBefore + 2; },
              std::chrono::seconds(5), "the two Search requests at the device");
    EXPECT_EQ(everywhere.size(), 2u);
}

}  // namespace
}  // namespace kelvaro::lab
