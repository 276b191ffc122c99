#include "EchoTest.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "IcmpEcho.h"

namespace kelvaro {
namespace {

// The program's own folder, from /proc/self/exe; empty when it cannot be read.
std::string ProgramFolder() {
    std::array<char, 4096> path{};
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (length <= 0) return {};
    const std::string program(path.data(), static_cast<std::size_t>(length));
    const std::size_t slash = program.rfind('/');
    return slash == std::string::npos ? std::string() : program.substr(0, slash);
}

class DynamicEchoLibraryLoader final : public EchoLibraryLoader {
public:
    void* Load() override {
        // An absolute path keeps LD_LIBRARY_PATH and the working folder out of what gets loaded.
        const std::string folder = ProgramFolder();
        if (folder.empty()) return nullptr;
        const std::string library = folder + "/" + IcmpLibraryFileName;
        return dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    void* FindEntry(void* module, const char* name) override { return dlsym(module, name); }
    void Free(void* module) override { dlclose(module); }
    std::uint8_t* AllocateReplyBuffer(std::size_t size) override {
        return static_cast<std::uint8_t*>(std::calloc(1, size));
    }
    void FreeReplyBuffer(std::uint8_t* buffer) override { std::free(buffer); }
};

class AbsentEchoLibraryLoader final : public EchoLibraryLoader {
public:
    void* Load() override { return nullptr; }
    void* FindEntry(void*, const char*) override { return nullptr; }
    void Free(void*) override {}
    std::uint8_t* AllocateReplyBuffer(std::size_t) override { return nullptr; }
    void FreeReplyBuffer(std::uint8_t*) override {}
};

std::map<const Platform*, EchoLibraryLoader*>& AttachedLoaders() {
    static std::map<const Platform*, EchoLibraryLoader*> loaders;
    return loaders;
}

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
            return;  // no reason given: the previous line stays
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

}  // namespace

EchoLibraryLoader& SystemEchoLibraryLoader() {
    static DynamicEchoLibraryLoader loader;
    return loader;
}

EchoLibraryLoader& EchoLoaderFor(const Platform& platform) {
    static AbsentEchoLibraryLoader absent;
    const auto attached = AttachedLoaders().find(&platform);
    if (attached != AttachedLoaders().end()) return *attached->second;
    return &platform == &SystemPlatform() ? SystemEchoLibraryLoader() : absent;
}

void AttachEchoLoader(const Platform& platform, EchoLibraryLoader* loader) {
    if (loader == nullptr)
        AttachedLoaders().erase(&platform);
    else
        AttachedLoaders()[&platform] = loader;
}

void PingHost(const char* address, std::int32_t timeout, std::uint32_t count, char* line) {
    PingHost(SystemEchoLibraryLoader(), SystemPlatform().sockets, address, timeout, count, line);
}

void PingHost(EchoLibraryLoader& loader, SocketLayer& sockets, const char* address,
              std::int32_t timeout, std::uint32_t count, char* line) {
    void* const module = loader.Load();
    if (module == nullptr) return;
    if (!sockets.Startup()) {
        loader.Free(module);
        return;
    }
    const std::array<std::uint8_t, EchoPayloadSize> payload{};
    const std::uint32_t destination = inet_addr(address);
    const auto createFile =
        reinterpret_cast<IcmpCreateFileFunction>(loader.FindEntry(module, "IcmpCreateFile"));
    const auto closeHandle =
        reinterpret_cast<IcmpCloseHandleFunction>(loader.FindEntry(module, "IcmpCloseHandle"));
    const auto sendEcho =
        reinterpret_cast<IcmpSendEchoFunction>(loader.FindEntry(module, "IcmpSendEcho"));
    if (createFile == nullptr || closeHandle == nullptr || sendEcho == nullptr) {
        loader.Free(module);
        sockets.Cleanup();
        return;
    }
    const IcmpHandle handle = createFile();
    if (handle == IcmpInvalidHandle) {
        loader.Free(module);
        sockets.Cleanup();
        return;
    }
    std::uint8_t* const reply = loader.AllocateReplyBuffer(EchoReplyBufferSize);
    if (reply == nullptr) {
        closeHandle(handle);
        loader.Free(module);
        sockets.Cleanup();
        return;
    }
    for (std::uint32_t echo = 0; echo < count; ++echo) {
        const std::uint32_t replies =
            sendEcho(handle, destination, payload.data(), EchoPayloadSize, nullptr, reply,
                     EchoReplyBufferSize, static_cast<std::uint32_t>(timeout));
        // Only the first record counts, however many replies the library reports.
        IcmpEchoReply record;
        std::memcpy(&record, reply, sizeof record);
        if (replies > 0)
            WriteReplyLine(record, line);
        else
            WriteNoReplyLine(record.status, line);
    }
    loader.FreeReplyBuffer(reply);
    closeHandle(handle);
    loader.Free(module);
    sockets.Cleanup();
}

}  // namespace kelvaro
