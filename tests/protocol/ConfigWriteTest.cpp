/*
 * Checks that a config write starts the socket library, makes one socket, turns on broadcast with
 * 1000 ms receive and send timeouts, sends the whole datagram once to the broadcast address on
 * port 5002, then closes the socket and releases the library. The fake platform logs every call as
 * text, so both the calls and their order are compared. A second suite makes library startup or
 * socket creation fail. It checks that an Exception with a fixed message is raised, Cleanup still
 * runs, no socket is left open and nothing is sent.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "ConfigWrite.h"
#include "Exception.h"
#include "FakePlatform.h"

namespace kelvaro {
namespace {

using testing::FakePlatform;

TEST(ConfigWrite, BroadcastsOnceFromAnUnboundSocket) {
    FakePlatform fake;
    ConfigDatagram request;
    // Each byte holds the complement of its index (0xFF, 0xFE, ...), so a send that reorders, cuts
    // short or zeroes bytes fails the byte comparison below.
    for (std::size_t i = 0; i < request.size(); ++i) request[i] = static_cast<std::uint8_t>(~i);

    BroadcastConfigRequest(fake, request);

    // There is no Bind and no ReceiveFrom in this list: the write sends from an unbound socket and
    // does not wait for any answer.
    const std::vector<std::string> expected{"Startup",
                                            "Socket 7",
                                            "SetOption 7 Broadcast 1",
                                            "SetOption 7 ReceiveTimeoutMs 1000",
                                            "SetOption 7 SendTimeoutMs 1000",
                                            "ListInterfaces",
                                            "SendTo 7 255.255.255.255:5002 128",
                                            "Close 7",
                                            "Cleanup"};
    EXPECT_EQ(fake.calls, expected);
    // Asserting stops the test before sent[0] is read when nothing went out.
    ASSERT_EQ(fake.sent.size(), 1u);
    EXPECT_TRUE(std::equal(request.begin(), request.end(), fake.sent[0].bytes.begin()));
}

// Each row gives the layer that fails, the message expected and the exact call log the fake must
// hold afterwards.
struct LayerFailure {
    const char* name;
    bool startupFails;
    bool socketFails;
    const char* message;
    std::vector<std::string> calls;
};

// gtest prints parameters this way in its failure output, so only the row name is shown rather
// than the call list.
void PrintTo(const LayerFailure& row, std::ostream* out) { *out << row.name; }

class ConfigWriteFailure : public ::testing::TestWithParam<LayerFailure> {};

TEST_P(ConfigWriteFailure, RaisesAfterReleasingTheLibraryAndSendsNothing) {
    const LayerFailure& row = GetParam();
    FakePlatform fake;
    fake.startupFails = row.startupFails;
    fake.socketFails = row.socketFails;
    try {
        BroadcastConfigRequest(fake, ConfigDatagram{});
        // Reached only when no exception escapes; ADD_FAILURE keeps going so the log and socket
        // checks still run.
        ADD_FAILURE() << "no exception";
    } catch (const Exception& error) {
        EXPECT_EQ(error.Message(), row.message);
    }
    EXPECT_EQ(fake.calls, row.calls);
    // Zero open sockets shows that nothing the write opened outlives the exception.
    EXPECT_EQ(fake.openSockets, 0);
    EXPECT_TRUE(fake.sent.empty());
}

// Startup failure logs Cleanup straight after Startup, so the library is released even though it
// never started. Socket failure logs no Close, because no socket exists to close.
INSTANTIATE_TEST_SUITE_P(
    Layer, ConfigWriteFailure,
    ::testing::Values(
        LayerFailure{"NoLibrary", true, false, "WinSock init failed.", {"Startup", "Cleanup"}},
        LayerFailure{"NoSocket",
                     false,
                     true,
                     "Can not create socket.",
                     {"Startup", "Socket failed", "Cleanup"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvaro
