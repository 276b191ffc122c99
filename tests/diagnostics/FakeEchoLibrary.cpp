/*
 * Implements a scripted echo library loader for tests. Load, FindEntry and the reply-buffer calls
 * append to the shared log and fail as the public flags ask. FindEntry hands out three static
 * functions that stand in for the library's C entry points. Those functions reach their fake
 * through a file-scope pointer set by the constructor, so at most one fake may exist at a time,
 * and it must outlive any use of the entries it handed out. SendEcho records each request and
 * plays the next scripted Echo, or a time-out once the script is empty.
 */
#include "FakeEchoLibrary.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace kelvaro::testing {
namespace {

// The entry points are plain C functions, so they reach the fake that handed them out here.
FakeEchoLibrary* active = nullptr;
// Only its address matters: it is the module handle Load returns and FindEntry checks.
int moduleToken = 0;
constexpr IcmpHandle FakeHandle = 0x5150;

}  // namespace

std::string DottedOf(std::uint32_t networkOrder) {
    std::uint8_t bytes[4];
    std::memcpy(bytes, &networkOrder, 4);
    return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." +
           std::to_string(bytes[2]) + "." + std::to_string(bytes[3]);
}

FakeEchoLibrary::FakeEchoLibrary(std::vector<std::string>& log) : log_(log) {
    // A second live fake would silently take over the static entry points from the first, so it is
    // refused.
    if (active != nullptr) throw std::logic_error("one FakeEchoLibrary at a time");
    active = this;
}

FakeEchoLibrary::~FakeEchoLibrary() { active = nullptr; }

FakeEchoLibrary::Echo FakeEchoLibrary::Reply(const char* from, std::uint16_t bytes,
                                             std::uint32_t ms, std::uint8_t ttl) {
    Echo echo;
    echo.replies = 1;
    // inet_addr gives all ones for text it cannot read, and the line printed from such a record
    // would show 255.255.255.255.
    echo.record.address = inet_addr(from);
    echo.record.roundTripTime = ms;
    echo.record.dataSize = bytes;
    echo.record.options.ttl = ttl;
    return echo;
}

FakeEchoLibrary::Echo FakeEchoLibrary::NoReply(std::uint32_t status) {
    Echo echo;
    echo.record.status = status;
    return echo;
}

void* FakeEchoLibrary::Load() {
    log_.push_back("Load");
    // The call's number is taken before the increment and counts failed calls too, so failingLoads
    // = {1} fails exactly the second Load.
    const bool fails = loadFails || failingLoads.count(loads_) > 0;
    ++loads_;
    return fails ? nullptr : &moduleToken;
}

void* FakeEchoLibrary::FindEntry(void* module, const char* name) {
    log_.push_back(std::string("FindEntry ") + name);
    // Only the token from Load is accepted; any other module throws rather than being logged.
    if (module != &moduleToken) throw std::logic_error("FindEntry on a foreign module");
    if (std::find(missingEntries.begin(), missingEntries.end(), name) != missingEntries.end())
        return nullptr;
    const std::string entry = name;
    if (entry == "IcmpCreateFile") return reinterpret_cast<void*>(&FakeEchoLibrary::CreateFile);
    if (entry == "IcmpSendEcho") return reinterpret_cast<void*>(&FakeEchoLibrary::SendEcho);
    if (entry == "IcmpCloseHandle") return reinterpret_cast<void*>(&FakeEchoLibrary::CloseHandle);
    return nullptr;
}

void FakeEchoLibrary::Free(void* module) {
    log_.push_back(module == &moduleToken ? "Free" : "Free of a foreign module");
}

std::uint8_t* FakeEchoLibrary::AllocateReplyBuffer(std::size_t size) {
    log_.push_back("AllocateReplyBuffer " + std::to_string(size));
    if (bufferFails) return nullptr;
    // Each call replaces the buffer with zeros, so a pointer from an earlier call no longer
    // matches in FreeReplyBuffer.
    replyBuffer_.assign(size, 0);
    return replyBuffer_.data();
}

void FakeEchoLibrary::FreeReplyBuffer(std::uint8_t* buffer) {
    log_.push_back(buffer == replyBuffer_.data() ? "FreeReplyBuffer" : "Free of a foreign buffer");
}

IcmpHandle FakeEchoLibrary::CreateFile() {
    active->log_.push_back("IcmpCreateFile");
    if (!active->createFails) return FakeHandle;
    // errno carries the scripted reason, which the caller turns into the text of its error line.
    errno = active->createError;
    return IcmpInvalidHandle;
}

std::uint32_t FakeEchoLibrary::SendEcho(IcmpHandle handle, std::uint32_t destination,
                                        const void* requestData, std::uint16_t requestSize,
                                        const IcmpOptionInformation* requestOptions,
                                        void* replyBuffer, std::uint32_t replySize,
                                        std::uint32_t timeoutMs) {
    FakeEchoLibrary& self = *active;
    self.log_.push_back(handle == FakeHandle ? "IcmpSendEcho" : "IcmpSendEcho on a foreign handle");
    Request request;
    request.destination = destination;
    const auto* data = static_cast<const std::uint8_t*>(requestData);
    request.payload.assign(data, data + requestSize);
    request.withOptions = requestOptions != nullptr;
    request.replySize = replySize;
    request.timeoutMs = timeoutMs;
    self.requests.push_back(request);

    // An empty script plays a time-out with no reply.
    Echo echo = NoReply(IcmpStatusTimedOut);
    if (!self.echoes.empty()) {
        echo = self.echoes.front();
        self.echoes.pop_front();
    }
    // One record is copied into the caller's buffer whatever replySize says; the rest keeps the
    // zeros AllocateReplyBuffer left.
    std::memcpy(replyBuffer, &echo.record, sizeof echo.record);
    // The scripted count can exceed one, as in a test setting replies = 2, though only one record
    // is ever written.
    return echo.replies;
}

int FakeEchoLibrary::CloseHandle(IcmpHandle handle) {
    active->log_.push_back(handle == FakeHandle ? "IcmpCloseHandle"
                                                : "IcmpCloseHandle of a foreign handle");
    // Reports success even for a foreign handle; the log alone tells them apart.
    return 1;
}

}  // namespace kelvaro::testing
