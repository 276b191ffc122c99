#include "EchoTest.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "IcmpEcho.h"

namespace kelvaro {
namespace {

void WriteReplyLine(const IcmpEchoReply& record, char* line) {
    std::uint8_t from[4];
    std::memcpy(from, &record.address, sizeof from);
    std::snprintf(line, EchoLineSize, "Reply from %i.%i.%i.%i: bytes=%i time=%ims TTL=%i", from[0],
                  from[1], from[2], from[3], static_cast<int>(record.dataSize),
                  static_cast<int>(record.roundTripTime), static_cast<int>(record.options.ttl));
}

void WriteNoReplyLine(std::uint32_t status, char* line) {
    switch (status) {
        case IcmpStatusSuccess:
            // No reason given. The line stays empty: repeating an earlier "Reply from" would
            // show this failure as a success.
            return;
        case IcmpStatusNetUnreachable:
        case IcmpStatusHostUnreachable:
        case IcmpStatusProtocolUnreachable:
        case IcmpStatusPortUnreachable:
            std::snprintf(line, EchoLineSize, "Remote host may be down.");
            return;
        case IcmpStatusTimedOut:
            std::snprintf(line, EchoLineSize, "Request timed out.");
            return;
        case IcmpStatusTtlExpiredTransit:
            std::snprintf(line, EchoLineSize, "TTL expired in transit.");
            return;
        default:
            std::snprintf(line, EchoLineSize, "Error code: %ld",
                          static_cast<long>(static_cast<std::int32_t>(status)));
    }
}

// The echo library opens an ICMP socket for its handle: a ping socket where
// net.ipv4.ping_group_range admits one of the process's groups, else a raw one, which needs
// CAP_NET_RAW. Without either every echo would fail; the line says why rather than nothing.
void WriteNoEchoSocketLine(int error, char* line) {
    if (error == EPERM || error == EACCES)
        std::snprintf(line, EchoLineSize, "Can not open ICMP socket: permission denied.");
    else
        std::snprintf(line, EchoLineSize, "Can not open ICMP socket.");
}

}  // namespace

void PingHost(const char* address, std::int32_t timeout, std::uint32_t count, char* line) {
    PingHost(SystemPlatform().echoLibrary, SystemPlatform().sockets, address, timeout, count, line);
}

void PingHost(EchoLibraryLoader& loader, SocketLayer& sockets, const char* address,
              std::int32_t timeout, std::uint32_t count, char* line) {
    EchoSession session(loader, sockets);
    // The line says why no echo can go even when none was asked for.
    if (count == 0) session.DescribeNoHandle(line);
    for (std::uint32_t echo = 0; echo < count; ++echo) session.Echo(address, timeout, line);
}

EchoSession::EchoSession(EchoLibraryLoader& loader, SocketLayer& sockets)
    : loader_(loader), sockets_(sockets) {
    module_ = loader_.Load();
    if (module_ == nullptr) return;
    socketsStarted_ = sockets_.Startup();
    if (!socketsStarted_) return;
    void* const createFile = loader_.FindEntry(module_, "IcmpCreateFile");
    closeHandle_ = loader_.FindEntry(module_, "IcmpCloseHandle");
    sendEcho_ = loader_.FindEntry(module_, "IcmpSendEcho");
    if (createFile == nullptr || closeHandle_ == nullptr || sendEcho_ == nullptr) {
        closeHandle_ = sendEcho_ = nullptr;
        return;
    }
    errno = 0;  // a library that fails without saying why gets the plain line
    const IcmpHandle handle = reinterpret_cast<IcmpCreateFileFunction>(createFile)();
    if (handle == IcmpInvalidHandle) {
        handleError_ = errno;
        return;
    }
    handle_ = handle;
    handleOpened_ = true;
    reply_ = loader_.AllocateReplyBuffer(EchoReplyBufferSize);
}

EchoSession::~EchoSession() {
    if (reply_ != nullptr) loader_.FreeReplyBuffer(reply_);
    if (handleOpened_) reinterpret_cast<IcmpCloseHandleFunction>(closeHandle_)(handle_);
    if (module_ == nullptr) return;
    loader_.Free(module_);
    if (socketsStarted_) sockets_.Cleanup();
}

bool EchoSession::DescribeNoHandle(char* line) const {
    // Without the entry points no handle was asked for: nothing to say.
    if (sendEcho_ == nullptr || handleOpened_) return false;
    WriteNoEchoSocketLine(handleError_, line);
    return true;
}

bool EchoSession::Echo(const char* address, std::int32_t timeout, char* line) {
    if (DescribeNoHandle(line)) return false;
    // No library, no socket library, an entry point missing or no reply buffer.
    if (sendEcho_ == nullptr || reply_ == nullptr) return false;
    const std::array<std::uint8_t, EchoPayloadSize> payload{};
    const std::uint32_t destination = inet_addr(address);
    // A negative time-out would reach the library as a wait of some 49 days: it waits not at all.
    const std::uint32_t wait = timeout > 0 ? static_cast<std::uint32_t>(timeout) : 0;
    const std::uint32_t replies = reinterpret_cast<IcmpSendEchoFunction>(sendEcho_)(
        handle_, destination, payload.data(), EchoPayloadSize, nullptr, reply_, EchoReplyBufferSize,
        wait);
    // Every echo starts from an empty line, so that one which writes nothing shows nothing.
    line[0] = '\0';
    // Only the first record counts, however many replies the library reports.
    IcmpEchoReply record;
    std::memcpy(&record, reply_, sizeof record);
    if (replies > 0)
        WriteReplyLine(record, line);
    else
        WriteNoReplyLine(record.status, line);
    return replies > 0;
}

}  // namespace kelvaro
