// The search against what a real network throws at it: another program on its port, and a flood
// of datagrams that are no replies.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>

#include "Exception.h"
#include "LabDevice.h"
#include "LabRecords.h"
#include "SocketLibraryUse.h"

extern char** environ;

namespace kelvaro::lab {
namespace {

using ::testing::ElementsAre;

// Another program in the host namespace that holds UDP port 5002 for as long as it lives: the
// simulator, which binds the port without sharing it.
class PortHolder {
public:
    PortHolder() {
        const std::string base =
            LabVariable("KELVARO_LAB_DIR") + "/holder" + std::to_string(getpid());
        const std::string ready = base + ".ready";
        std::vector<std::string> command = {LabVariable("KELVARO_DEVSIM"), "--ready-file", ready};
        std::vector<char*> argv;
        for (std::string& word : command) argv.push_back(word.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (base + ".log").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int error = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0) throw std::runtime_error("cannot start the program that holds the port");
        WaitUntil([&] { return access(ready.c_str(), F_OK) == 0; }, std::chrono::seconds(10),
                  "the program that holds port 5002");
    }
    ~PortHolder() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;

private:
    pid_t pid_ = -1;
};

TEST(SearchRobustnessLab, BusyPortRaisesItsMessageAndTheFreedPortSearchesAgain) {
    REQUIRE_LAB();
    LabDevice device(1, {"--mac", "00:1A:2B:3C:4D:5E", "--version", "3.7"});
    {
        PortHolder holder;
        try {
            SearchLab();
            FAIL() << "the search ran with port 5002 held by another program";
        } catch (const Exception& error) {
            EXPECT_STREQ(error.what(), "UDP port 5002 is in use.");
        }
        EXPECT_EQ(device.SearchesReceived(), 0) << "nothing is sent without the port";
    }
    const SearchResult result = SearchLab();
    EXPECT_THAT(result.captions, ElementsAre("00-1A-2B-3C-4D-5E     v 3. 7"));
}

// 10,000 datagrams of junk, the flooding device's own reply amid them, and three devices whose
// replies arrive while the flood runs.
TEST(SearchRobustnessLab, FloodOfJunkLosesNoReply) {
    REQUIRE_LAB();
    std::vector<DeviceDescription> devices;
    for (const char* mac :
         {"00:1A:2B:3C:4D:01", "00:1A:2B:3C:4D:02", "00:1A:2B:3C:4D:03", "00:1A:2B:3C:4D:04"})
        devices.push_back({.mac = mac, .major = 2, .minor = 0, .tail = {0x77}});
    LabDevice flooder(1, [&] {
        auto arguments = devices[0].Arguments();
        arguments.insert(arguments.end(), {"--junk", "10000"});
        return arguments;
    }());
    LabDevice second(2, WithDelay(devices[1], "0"));
    LabDevice third(3, WithDelay(devices[2], "5"));
    LabDevice fourth(4, WithDelay(devices[3], "20"));

    const SearchResult result = SearchLab();

    std::vector<std::string> records;
    for (int entry = 0; entry < result.count; ++entry) records.push_back(Hex(result.table[entry]));
    EXPECT_THAT(records, ::testing::UnorderedElementsAre(
                             Hex(devices[0].FoundedReply()), Hex(devices[1].FoundedReply()),
                             Hex(devices[2].FoundedReply()), Hex(devices[3].FoundedReply())));
}

// A crowd of 128 devices behind one link whose first member floods the search with 10,000
// datagrams of junk around its reply before the others answer: every slot of the window's table
// holds a different device.
TEST(SearchRobustnessLab, CrowdOf128AmidAFloodOfJunkIsListedWhole) {
    REQUIRE_LAB();
    constexpr int Members = 128;
    LabDevice crowd(1, {"--mac", "02:00:00:00:20:00", "--version", "1.4", "--crowd",
                        std::to_string(Members), "--crowd-first", "198.18.9.1", "--junk", "10000"});

    const SearchResult result = SearchLab();

    ASSERT_EQ(result.count, Members);
    std::set<std::string> captions(result.captions.begin(), result.captions.end());
    EXPECT_EQ(captions.size(), static_cast<std::size_t>(Members)) << "every slot another device";
    for (int i = 0; i < Members; ++i) {
        char caption[64];
        std::snprintf(caption, sizeof caption, "02-00-00-00-%02X-%02X     v 1. 4", 0x20 + i / 256,
                      i % 256);
        EXPECT_EQ(captions.count(caption), 1u) << caption;
    }
}

// A program that comes late to read its search (a loaded machine, a form slow to build, a stopped
// process): it reads nothing until well after the listen is over, and still finds every device
// that answered within it, a crowd of 128 among them.
TEST(SearchRobustnessLab, ReaderLatePastTheDeadlineFindsEveryDevice) {
    REQUIRE_LAB();
    constexpr int Members = 128;
    LabDevice crowd(1, {"--mac", "02:00:00:00:30:00", "--version", "1.4", "--crowd",
                        std::to_string(Members), "--crowd-first", "198.18.9.1"});
    LabDevice late(2, {"--mac", "00:1A:2B:3C:4D:02", "--version", "3.7", "--delay-ms", "700"});

    Platform& platform = SystemPlatform();
    SocketLibraryUse use(platform.sockets);
    StartedSearch search(platform, {});
    const std::int64_t sentAt = platform.clock.NowMs();
    WaitUntil([&] { return crowd.SearchesReceived() == 1 && late.SearchesReceived() == 1; },
              std::chrono::seconds(10), "the devices' Search requests");
    // Held until the listen is long over: the replies wait in the socket's queue.
    WaitUntil([&] { return platform.clock.NowMs() > sentAt + SearchListenMs + 500; },
              std::chrono::seconds(10), "the end of the listen");

    std::set<std::string> macs;
    int replies = 0;
    search.Finish([&](const FoundedReply& reply) {
        ++replies;
        ConfigDatagram record{};
        std::copy_n(reply.data, std::min(reply.size, DatagramSize), record.begin());
        macs.insert(FormatDeviceCaption(record).substr(0, 17));
    });
    EXPECT_EQ(replies, Members + 1);
    EXPECT_EQ(macs.size(), static_cast<std::size_t>(Members + 1)) << "every reply another device";
    EXPECT_EQ(macs.count("00-1A-2B-3C-4D-02"), 1u);
    EXPECT_EQ(macs.count("02-00-00-00-30-7F"), 1u);
}

}  // namespace
}  // namespace kelvaro::lab
