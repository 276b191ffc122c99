/*
 * Writes one audit line to the system log for each address write that has an outcome. RecordTrail
 * pairs each outcome with the write that has the same id, and TrailLine formats the pair as
 * key=value fields. Log sends the line over a Unix datagram socket without waiting, either to the
 * path SetTrailSocket set or to /dev/log, and falls back to syslog(3) only when /dev/log takes no
 * datagrams. SetTrailEnabled or the KELVARO_SYSLOG variable can switch the trail off. The socket
 * path is shared under socketMutex.
 */
#include "HostTrail.h"

#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace kelvaro::journal {
namespace {

// Atomic, so SetTrailEnabled and TrailEnabled need no lock between them.
std::atomic<bool> disabled{false};
std::mutex socketMutex;
std::string socketPath;  // guarded by socketMutex

// An empty value becomes "-" and control bytes become '?'. Quotes and backslashes are escaped. A
// value that holds a space, '=', '"' or '\' is wrapped in quotes, so "a b" becomes "\"a b\"".
std::string Value(const std::string& text) {
    if (text.empty()) return "-";
    bool quote = false;
    std::string out;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            out += '?';
            continue;
        }
        if (c == ' ' || c == '=' || c == '"' || c == '\\') quote = true;
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return quote ? "\"" + out + "\"" : out;
}

// Always two uppercase hex digits: 5 becomes "0x05".
std::string Flags(std::uint8_t flags) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", flags);
    return text;
}

// Returns empty when there is no passwd entry, which Value then shows as "-".
std::string UserName(uid_t uid) {
    if (const passwd* entry = ::getpwuid(uid); entry != nullptr && entry->pw_name != nullptr)
        return entry->pw_name;
    return "";
}

bool OffInEnvironment() {
    const char* value = std::getenv("KELVARO_SYSLOG");
    if (value == nullptr) return false;
    // Only an exact, case-sensitive match switches the trail off; any other value leaves it on.
    for (const char* off : {"0", "off", "no", "false"})
        if (std::strcmp(value, off) == 0) return true;
    return false;
}

constexpr char SystemLog[] = "/dev/log";

// Sends the line as syslog(3) does, "<PRI>TAG[PID]: LINE" to the log's datagram socket, but
// without waiting: a log that is busy or gone loses the line, never the caller's time. False
// when the socket is not a datagram socket (a stream-only syslog daemon).
bool SendToSocket(const std::string& path, const std::string& line) {
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // When no socket can be created, returning true keeps Log from falling back to syslog, so the
    // line is lost.
    if (fd < 0) return true;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    bool datagram = true;
    // A path too long for sun_path sends nothing and still returns true.
    if (path.size() < sizeof address.sun_path) {
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        const std::string text = "<" + std::to_string(LOG_USER | LOG_NOTICE) + ">" +
                                 program_invocation_short_name + "[" + std::to_string(::getpid()) +
                                 "]: " + line;
        // With MSG_DONTWAIT, a full log fails with EAGAIN instead of blocking. Only EPROTOTYPE
        // marks the socket as not taking datagrams.
        if (::sendto(fd, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                     reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0)
            datagram = errno != EPROTOTYPE;
    }
    ::close(fd);
    return datagram;
}

void Log(const std::string& line) {
    std::string path;
    {
        const std::lock_guard<std::mutex> lock(socketMutex);
        // The path is copied under the lock so the send runs without holding it.
        path = socketPath;
    }
    if (!path.empty()) {
        // A path set by SetTrailSocket never falls back to syslog.
        SendToSocket(path, line);
        return;
    }
    if (!SendToSocket(SystemLog, line)) ::syslog(LOG_USER | LOG_NOTICE, "%s", line.c_str());
}

}  // namespace

std::string TrailLine(const WriteEntry& write, const OutcomeEntry& outcome) {
    const uid_t uid = ::geteuid();
    const std::string user = write.user.empty() ? UserName(uid) : write.user;
    const auto change = [](const std::string& before, const std::string& after) {
        return Value(before) + "->" + Value(after);
    };
    const IpParameters& a = write.previous;
    const IpParameters& b = write.requested;
    return "kelvaro_write outcome=" + std::string(OutcomeName(outcome.outcome)) +
           " user=" + Value(user) + " uid=" + std::to_string(uid) + " tool=" + Value(write.tool) +
           " command=" + Value(write.command) + " run=" + Value(write.runId) +
           " id=" + Value(write.id) + " mac=" + FormatMacAddress(write.mac) +
           " ip=" + change(FormatAddress(a.ip), FormatAddress(b.ip)) +
           " mask=" + change(FormatAddress(a.mask), FormatAddress(b.mask)) +
           " gateway=" + change(FormatAddress(a.gateway), FormatAddress(b.gateway)) +
           " flags=" + Flags(a.flags) + "->" + Flags(b.flags) + " undoes=" + Value(write.undoes) +
           " detail=" + Value(outcome.detail);
}

void RecordTrail(const std::vector<WriteEntry>& writes, const std::vector<OutcomeEntry>& outcomes) {
    if (!TrailEnabled()) return;
    try {
        // Lines follow the order of the outcomes, and only the first write with a matching id is
        // used. An outcome with no matching write logs nothing.
        for (const OutcomeEntry& outcome : outcomes)
            for (const WriteEntry& write : writes)
                if (write.id == outcome.id) {
                    Log(TrailLine(write, outcome));
                    break;
                }
    } catch (...) {
        // The trail is best effort: the write and its journal entry stand without it.
    }
}

void SetTrailEnabled(bool enabled) { disabled = !enabled; }

// The environment is read on every call, so a change to it takes effect at the next record.
bool TrailEnabled() { return !disabled && !OffInEnvironment(); }

void SetTrailSocket(std::string path) {
    const std::lock_guard<std::mutex> lock(socketMutex);
    // An empty path sends lines to /dev/log again.
    socketPath = std::move(path);
}

}  // namespace kelvaro::journal
