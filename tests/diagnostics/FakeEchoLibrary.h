#pragma once

// A scripted stand-in for the echo helper library and its loader. Every call is appended to a
// log shared with a FakePlatform, so that one list shows the order of loads, socket library
// starts, echoes and releases.

#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "EchoTest.h"
#include "IcmpEcho.h"

namespace kelvaro::testing {

class FakeEchoLibrary : public EchoLibraryLoader {
public:
    // One scripted outcome of IcmpSendEcho: its result and the first record it leaves.
    struct Echo {
        std::uint32_t replies = 0;
        IcmpEchoReply record{};
    };
    // What one IcmpSendEcho call was given.
    struct Request {
        std::uint32_t destination = 0;  // network order
        std::vector<std::uint8_t> payload;
        bool withOptions = false;
        std::uint32_t replySize = 0;
        std::uint32_t timeoutMs = 0;
    };

    explicit FakeEchoLibrary(std::vector<std::string>& log);
    ~FakeEchoLibrary() override;

    bool loadFails = false;
    // Numbers (from 0) of the Load calls that fail, for a library that goes missing mid-run.
    std::set<int> failingLoads;
    std::vector<std::string> missingEntries;
    bool createFails = false;
    int createError = 0;  // the errno a failing IcmpCreateFile leaves
    bool bufferFails = false;
    // Played in order; an empty script times out.
    std::deque<Echo> echoes;

    std::vector<Request> requests;

    static Echo Reply(const char* from, std::uint16_t bytes, std::uint32_t ms, std::uint8_t ttl);
    static Echo NoReply(std::uint32_t status);

    void* Load() override;
    void* FindEntry(void* module, const char* name) override;
    void Free(void* module) override;
    std::uint8_t* AllocateReplyBuffer(std::size_t size) override;
    void FreeReplyBuffer(std::uint8_t* buffer) override;

private:
    static IcmpHandle CreateFile();
    static std::uint32_t SendEcho(IcmpHandle handle, std::uint32_t destination,
                                  const void* requestData, std::uint16_t requestSize,
                                  const IcmpOptionInformation* requestOptions, void* replyBuffer,
                                  std::uint32_t replySize, std::uint32_t timeoutMs);
    static int CloseHandle(IcmpHandle handle);

    std::vector<std::string>& log_;
    int loads_ = 0;
    std::vector<std::uint8_t> replyBuffer_;
};

// "a.b.c.d" of an address in network order.
std::string DottedOf(std::uint32_t networkOrder);

}  // namespace kelvaro::testing
