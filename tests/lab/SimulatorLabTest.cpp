// The device simulator on real sockets: whatever reaches its ports, it keeps answering.

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>

#include "ConfigWrite.h"
#include "LabDevice.h"
#include "LabRecords.h"
#include "SocketLibraryUse.h"

namespace kelvaro::lab {
namespace {

using ::testing::ElementsAre;

// Uses a fresh socket for each datagram. A failed ASSERT returns only from this helper, and the
// datagram must be sent whole.
void SendTo(const std::string& ip, std::uint16_t port, const std::vector<std::uint8_t>& bytes) {
    const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(socket, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, ip.c_str(), &to.sin_addr);
    EXPECT_EQ(sendto(socket, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                     sizeof to),
              static_cast<ssize_t>(bytes.size()));
    close(socket);
}

TEST(SimulatorLab, KeepsAnsweringWhateverReachesItsPorts) {
    REQUIRE_LAB();
    LabDevice device(1, {"--mac", "00:1A:2B:3C:4D:5E", "--version", "3.7"});
    // A fixed seed gives the same bytes in every run.
    std::mt19937 random(20240501);
    std::vector<std::vector<std::uint8_t>> datagrams;
    // The sizes sit around the boundaries: empty, around the 24-byte header, around the 128-byte
    // record, and up to 65507, the largest UDP payload over IPv4.
    for (std::size_t size : {0, 1, 23, 24, 25, 26, 127, 128, 129, 64000, 65507}) {
        std::vector<std::uint8_t> bytes(size);
        for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
        datagrams.push_back(bytes);
    }
    // Near-requests: a Config header with a wrong length, and with another device's MAC.
    ConfigDatagram config = MakeConfigRequest(ConfigDatagram{});
    datagrams.emplace_back(config.begin(), config.begin() + 127);
    datagrams.emplace_back(config.begin(), config.end()).push_back(0);
    datagrams.emplace_back(config.begin(), config.end());

    // Each datagram goes to both ports. Sync then waits for the simulator to handle them all
    // before the search.
    for (const auto& bytes : datagrams) {
        SendTo(device.Ip(), ConfigPort, bytes);
        SendTo(device.Ip(), 5001, bytes);
    }
    device.Sync();

    // After all of it, the device must still answer one search with its own caption and have
    // recorded no write.
    const SearchResult result = SearchLab();
    ASSERT_EQ(result.count, 1);
    EXPECT_EQ(result.captions[0], "00-1A-2B-3C-4D-5E     v 3. 7");
    EXPECT_TRUE(device.RecordedRequests().empty());
}

// Answers as many devices, each from its own address.
TEST(SimulatorLab, CrowdAnswersFromOneAddressPerMember) {
    REQUIRE_LAB();
    LabDevice device(
        1, {"--mac", "00:1A:2B:3C:4D:00", "--crowd", "5", "--crowd-first", "198.18.8.250"});
    std::vector<std::string> senders;
    std::vector<std::string> captions;
    SocketLibraryUse use(SystemPlatform().sockets);
    SearchDevices(SystemPlatform(), {}, [&](const FoundedReply& reply) {
        senders.push_back(FormatDottedQuad(reply.arrival.from.address.data()));
        ConfigDatagram record{};
        StoreFoundedReply(record, reply.data, reply.size);
        captions.push_back(FormatDeviceCaption(record));
    });
    // ElementsAre fixes the order, so members must answer in the order of their addresses.
    EXPECT_THAT(senders, ElementsAre("198.18.8.250", "198.18.8.251", "198.18.8.252", "198.18.8.253",
                                     "198.18.8.254"));
    EXPECT_THAT(captions,
                ElementsAre("00-1A-2B-3C-4D-00     v 0. 0", "00-1A-2B-3C-4D-01     v 0. 0",
                            "00-1A-2B-3C-4D-02     v 0. 0", "00-1A-2B-3C-4D-03     v 0. 0",
                            "00-1A-2B-3C-4D-04     v 0. 0"));
}

// A write for one member of a crowd over the network: that member answers with the written
// values from the next search on; the others keep theirs.
TEST(SimulatorLab, CrowdMemberTakesTheWriteForItsOwnMac) {
    REQUIRE_LAB();
    LabDevice device(1, {"--mac", "00:1A:2B:3C:4D:00", "--saved-ip", "198.18.0.99", "--crowd", "4",
                         "--crowd-first", "198.18.8.250"});
    const SearchResult found = SearchLab();
    ASSERT_EQ(found.count, 4);
    // Slot 2 must be member 02, so the write targets that MAC.
    ASSERT_EQ(found.captions[2], "00-1A-2B-3C-4D-02     v 0. 0");
    ConfigDatagram request = MakeConfigRequest(found.table[2]);
    ASSERT_EQ(ParseDottedQuad("198.18.7.77", request.data() + field::SavedIp), DottedQuadValid);
    BroadcastConfigRequest(SystemPlatform().sockets, request);
    device.Sync();
    // The crowd is one simulator, so a single recorded request is expected for the whole crowd.
    EXPECT_EQ(device.RecordedRequests().size(), 1u);

    const SearchResult after = SearchLab();
    ASSERT_EQ(after.count, 4);
    std::vector<std::string> saved;
    // Each caption is paired with the saved address read from its record, so the result shows
    // which member took the write.
    for (int i = 0; i < after.count; ++i)
        saved.push_back(after.captions[i] + " " +
                        FormatDottedQuad(after.table[i].data() + field::SavedIp));
    EXPECT_THAT(saved, ElementsAre("00-1A-2B-3C-4D-00     v 0. 0 198.18.0.99",
                                   "00-1A-2B-3C-4D-01     v 0. 0 198.18.0.99",
                                   "00-1A-2B-3C-4D-02     v 0. 0 198.18.7.77",
                                   "00-1A-2B-3C-4D-03     v 0. 0 198.18.0.99"));
}

// Writes sent one after another to a device told to ignore some: how many it records. The
// simulator's cases are tested without sockets (tests/tools); one row here proves the program
// does the same over the network.
struct IgnoredWriteCase {
    // Used as the suffix of the test's name.
    const char* name;
    // Appended after the MAC, e.g. the saved address and how many writes to ignore.
    std::vector<std::string> arguments;
    // The expected recorded count after each write. Its length sets how many writes are sent.
    std::vector<std::size_t> recordedAfterEachWrite;
};

class SimulatorLabWrites : public ::testing::TestWithParam<IgnoredWriteCase> {};

TEST_P(SimulatorLabWrites, RecordsOnlyTheWritesItTakes) {
    REQUIRE_LAB();
    std::vector<std::string> arguments = {"--mac", "00:1A:2B:3C:4D:5E"};
    arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    LabDevice device(1, arguments);
    const SearchResult found = SearchLab();
    ASSERT_EQ(found.count, 1);
    ConfigDatagram request = MakeConfigRequest(found.table[0]);
    ASSERT_EQ(ParseDottedQuad("198.18.7.77", request.data() + field::SavedIp), DottedQuadValid);

    std::vector<std::size_t> recorded;
    // The same request is sent each time, and the count is read only after Sync.
    for (std::size_t write = 0; write < GetParam().recordedAfterEachWrite.size(); ++write) {
        BroadcastConfigRequest(SystemPlatform().sockets, request);
        device.Sync();
        recorded.push_back(device.RecordedRequests().size());
    }
    EXPECT_EQ(recorded, GetParam().recordedAfterEachWrite);

    const bool taken = recorded.back() > 0;
    const SearchResult after = SearchLab();
    ASSERT_EQ(after.count, 1);
    EXPECT_EQ(FormatDottedQuad(after.table[0].data() + field::SavedIp),
              taken ? "198.18.7.77" : "198.18.0.99");
}

// Ignoring the first write gives counts 0, then 1, then 2, so the second and third attempts are
// both recorded.
INSTANTIATE_TEST_SUITE_P(Cases, SimulatorLabWrites,
                         ::testing::Values(IgnoredWriteCase{
                             "TakesTheSecondAttempt",
                             {"--saved-ip", "198.18.0.99", "--ignore-first-writes", "1"},
                             {0, 1, 2}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvaro::lab
