#include "PortHandover.h"

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace kelvaro {
namespace {

constexpr int Backlog = 8;

// The abstract address of `name`: a leading zero byte, then the name, without a terminator.
socklen_t AbstractAddress(const std::string& name, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const std::size_t size = std::min(name.size(), sizeof address.sun_path - 1);
    std::memcpy(address.sun_path + 1, name.data(), size);
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + size);
}

ProcessName PeerOf(int fd) {
    ProcessName peer;
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0) {
        peer.pid = credentials.pid;
        peer.uid = credentials.uid;
        peer.name = ProcessCommand(credentials.pid);
    }
    return peer;
}

// Waits up to `ms` for one message on `fd`; nothing on a timeout, a close, or a message that is
// not one of the words.
std::optional<HandoverMessage> ReceiveMessage(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0 || (p.revents & POLLIN) == 0) return std::nullopt;
    char buffer[MaxHandoverMessage + 1];
    // MSG_TRUNC: the real length of a longer message, so that it is refused rather than cut.
    const ssize_t size = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT | MSG_TRUNC);
    if (size <= 0 || static_cast<std::size_t>(size) > MaxHandoverMessage) return std::nullopt;
    return ParseHandoverMessage(std::string_view(buffer, static_cast<std::size_t>(size)));
}

bool SendMessage(int fd, HandoverMessage message) {
    const char* text = HandoverText(message);
    const std::size_t size = std::strlen(text);
    return ::send(fd, text, size, MSG_NOSIGNAL | MSG_DONTWAIT) == static_cast<ssize_t>(size);
}

void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// The inode of the socket bound to local UDP `port` in /proc/net/udp, 0 when none.
unsigned long UdpPortInode(std::uint16_t port) {
    std::ifstream table("/proc/net/udp");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        unsigned address = 0, localPort = 0;
        unsigned long inode = 0;
        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
        if (std::sscanf(line.c_str(), " %*u: %8x:%4x %*s %*s %*s %*s %*s %*s %*s %lu", &address,
                        &localPort, &inode) == 3 &&
            localPort == port && inode != 0)
            return inode;
    }
    return 0;
}

}  // namespace

const char* HandoverText(HandoverMessage message) {
    switch (message) {
        case HandoverMessage::Release:
            return "release";
        case HandoverMessage::Released:
            return "released";
        case HandoverMessage::HandBack:
            return "hand-back";
    }
    return "";
}

std::optional<HandoverMessage> ParseHandoverMessage(std::string_view bytes) {
    if (bytes.size() > MaxHandoverMessage) return std::nullopt;
    for (HandoverMessage message :
         {HandoverMessage::Release, HandoverMessage::Released, HandoverMessage::HandBack})
        if (bytes == HandoverText(message)) return message;
    return std::nullopt;
}

std::string Described(const ProcessName& process) {
    const std::string pid = "pid " + std::to_string(process.pid);
    return process.name.empty() ? pid : process.name + " (" + pid + ")";
}

std::string ProcessCommand(pid_t pid) {
    if (pid <= 0) return {};
    std::ifstream file("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(file, name);
    // A name is the kernel's, at most 15 bytes; anything that would disturb a line is dropped.
    std::string shown;
    for (char c : name.substr(0, 15))
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) shown += c;
    return shown;
}

PortHolder FindUdpPortHolder(std::uint16_t port) {
    PortHolder holder;
    const unsigned long inode = UdpPortInode(port);
    if (inode == 0) return holder;
    holder.found = true;
    const std::string target = "socket:[" + std::to_string(inode) + "]";
    bool refused = false;
    DIR* processes = ::opendir("/proc");
    if (processes == nullptr) {
        holder.permitted = false;
        return holder;
    }
    while (dirent* entry = ::readdir(processes)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') continue;
        const std::string folder = std::string("/proc/") + entry->d_name + "/fd";
        DIR* fds = ::opendir(folder.c_str());
        if (fds == nullptr) {
            if (errno == EACCES || errno == EPERM) refused = true;
            continue;
        }
        bool mine = false;
        while (dirent* fd = ::readdir(fds)) {
            char link[64];
            const std::string path = folder + "/" + fd->d_name;
            const ssize_t size = ::readlink(path.c_str(), link, sizeof link - 1);
            if (size > 0 && std::string_view(link, static_cast<std::size_t>(size)) == target) {
                mine = true;
                break;
            }
        }
        ::closedir(fds);
        if (mine) {
            holder.process.pid = static_cast<pid_t>(pid);
            holder.process.name = ProcessCommand(holder.process.pid);
            ::closedir(processes);
            return holder;
        }
    }
    ::closedir(processes);
    holder.permitted = !refused;
    return holder;
}

std::string DescribedHolder(const PortHolder& holder) {
    if (!holder.found) return {};
    if (holder.process.pid > 0) return Described(holder.process);
    return holder.permitted ? "a socket of no process found"
                            : "a process of another user (run as root to see which)";
}

std::string HandoverListener::DefaultName() { return "kelvaro/udp-5002"; }

HandoverListener::HandoverListener(std::string name) {
    listenFd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) return;
    sockaddr_un address;
    const socklen_t size = AbstractAddress(name, address);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listenFd_, Backlog) != 0)
        CloseFd(listenFd_);
}

HandoverListener::~HandoverListener() {
    CloseFd(peerFd_);
    CloseFd(listenFd_);
}

bool HandoverListener::Pending() const {
    if (listenFd_ < 0) return false;
    pollfd p{listenFd_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

std::optional<ProcessName> HandoverListener::Accept(int readMs) {
    if (listenFd_ < 0) return std::nullopt;
    CloseFd(peerFd_);
    peerFd_ = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (peerFd_ < 0) return std::nullopt;
    const ProcessName peer = PeerOf(peerFd_);
    if (peer.pid <= 0 || ReceiveMessage(peerFd_, readMs) != HandoverMessage::Release ||
        !SendMessage(peerFd_, HandoverMessage::Released)) {
        CloseFd(peerFd_);
        return std::nullopt;
    }
    return peer;
}

void HandoverListener::WaitForHandBack(const std::function<bool()>& stop, int sliceMs) {
    while (peerFd_ >= 0 && !(stop && stop())) {
        pollfd p{peerFd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, sliceMs);
        if (ready < 0 && errno != EINTR) break;
        // Any message, a close or an error: the port is handed back. A wrong message is read
        // and dropped with the connection.
        if (ready > 0 && p.revents != 0) break;
    }
    CloseFd(peerFd_);
}

HandoverRequest::~HandoverRequest() { HandBack(); }

bool HandoverRequest::Ask(int waitMs, const std::string& name) {
    if (fd_ >= 0) {
        // Asked before: a watch that answers late has released the port since; one that has
        // released it already is not what holds it now.
        if (released_) return false;
        released_ = ReceiveMessage(fd_, waitMs) == HandoverMessage::Released;
        return released_;
    }
    fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    sockaddr_un address;
    const socklen_t size = AbstractAddress(name, address);
    // Non-blocking: a watch whose queue is full is not waited for.
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        !SendMessage(fd_, HandoverMessage::Release)) {
        CloseFd(fd_);
        return false;
    }
    watch_ = PeerOf(fd_);
    // A watch slow to answer (a loaded host) still pauses: the connection stays open, and the
    // port, freed a little later, is taken by the wait that follows.
    released_ = ReceiveMessage(fd_, waitMs) == HandoverMessage::Released;
    return released_;
}

void HandoverRequest::HandBack() {
    if (fd_ >= 0) SendMessage(fd_, HandoverMessage::HandBack);
    CloseFd(fd_);
    released_ = false;
}

}  // namespace kelvaro
