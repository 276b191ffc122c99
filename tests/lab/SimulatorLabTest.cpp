// The device simulator on real sockets: whatever reaches its ports, it keeps answering.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>

#include "LabDevice.h"
#include "LabRecords.h"

namespace kelvaro::lab {
namespace {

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
    std::mt19937 random(20240501);
    std::vector<std::vector<std::uint8_t>> datagrams;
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

    for (const auto& bytes : datagrams) {
        SendTo(device.Ip(), ConfigPort, bytes);
        SendTo(device.Ip(), 5001, bytes);
    }
    device.Sync();

    const SearchResult result = SearchLab();
    ASSERT_EQ(result.count, 1);
    EXPECT_EQ(result.captions[0], "00-1A-2B-3C-4D-5E     v 3. 7");
    EXPECT_TRUE(device.RecordedRequests().empty());
}

}  // namespace
}  // namespace kelvaro::lab
