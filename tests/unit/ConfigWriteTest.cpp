/*
 * Runs BroadcastConfigRequest against a fake platform that records its calls, then checks the
 * exact order of socket calls, the bytes sent, and that the socket library is released when
 * startup or socket creation fails.
 */
#include "ConfigWrite.h"

#include <gtest/gtest.h>

#include "Exception.h"
#include "FakePlatform.h"

namespace kelvaro {
namespace {

using testing::FakePlatform;

TEST(ConfigWrite, BroadcastsOnceFromAnUnboundSocket) {
    FakePlatform fake;
    ConfigDatagram request;
    // Each byte is the complement of its index, so byte 0 is 0xFF and byte 1 is 0xFE; a send of a
    // zeroed or shifted buffer then cannot match.
    for (std::size_t i = 0; i < request.size(); ++i) request[i] = static_cast<std::uint8_t>(~i);

    BroadcastConfigRequest(fake, request);

    // Vector equality is order sensitive, so the broadcast and both 1000 ms timeouts must be set
    // before the interface listing, and the single 128-byte send to port 5002 must come before
    // Close and Cleanup.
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
    ASSERT_EQ(fake.sent.size(), 1u);
    EXPECT_TRUE(std::equal(request.begin(), request.end(), fake.sent[0].bytes.begin()));
}

TEST(ConfigWrite, SocketLayerFailuresRaiseAfterReleasingTheLibrary) {
    struct Case {
        bool startupFails;
        bool socketFails;
        const char* message;
    };
    for (const Case& c : {Case{true, false, "WinSock init failed."},
                          Case{false, true, "Can not create socket."}}) {
        FakePlatform fake;
        fake.startupFails = c.startupFails;
        fake.socketFails = c.socketFails;
        try {
            BroadcastConfigRequest(fake, ConfigDatagram{});
            ADD_FAILURE() << "no exception for " << c.message;
        } catch (const Exception& error) {
            EXPECT_EQ(error.Message(), c.message);
        }
        // Even when Startup itself fails, Cleanup is still expected exactly once, and nothing may
        // be sent.
        EXPECT_EQ(fake.startups, 1);
        EXPECT_EQ(fake.cleanups, 1);
        EXPECT_TRUE(fake.sent.empty());
    }
}

}  // namespace
}  // namespace kelvaro
