#pragma once

// Handing UDP port 5002 over between programs on one host. A watch holds the port for each of
// its searches; a command that needs the port (a write) must not wait for it. The watch listens
// on an abstract unix socket; a command that finds the port taken asks it to release the port,
// the watch closes its socket and says so, and takes the port back once the command hands it
// back or its connection closes (the command ended, or was killed). A watch that dies leaves the
// port free by dying.
//
// Any local user may ask: a request only pauses the watch, and no message makes it do anything
// else. Messages are single datagrams of a fixed vocabulary, bounded in length; anything else
// ends the connection, which resumes the watch.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kelvaro {

// How long a command waits for a watch to hand the port over.
constexpr int HandoverWaitMs = 100;

// The words the two sides speak.
enum class HandoverMessage { Release, Released, HandBack };
// The longest message either side accepts; a longer one is refused whole.
constexpr std::size_t MaxHandoverMessage = 16;

const char* HandoverText(HandoverMessage message);
// The message in `bytes`, exactly one word with no trailing bytes; nothing for anything else.
std::optional<HandoverMessage> ParseHandoverMessage(std::string_view bytes);

// A process on this host, as the hand-over names it.
struct ProcessName {
    pid_t pid = 0;
    uid_t uid = 0;
    std::string name;  // /proc/PID/comm; empty when it could not be read
};
// "NAME (pid N)", or "pid N" without a name.
std::string Described(const ProcessName& process);
// The name of process `pid` from /proc/PID/comm, empty when it cannot be read.
std::string ProcessCommand(pid_t pid);

// The holder of a UDP port on this host, found as ss finds it: the socket's inode in
// /proc/net/udp, then the process with that inode among its open files.
struct PortHolder {
    bool found = false;     // a socket holds the port
    bool permitted = true;  // false: the holding process is not visible to this user
    ProcessName process;    // when found and permitted
};
PortHolder FindUdpPortHolder(std::uint16_t port);
// How a message names the holder: "kelvaro-cli (pid 41)", "a process of another user (run as
// root to see which)", or empty when none was found.
std::string DescribedHolder(const PortHolder& holder);

// The watch's side: the listening socket and one paused connection at most.
class HandoverListener {
public:
    // Listens under `name` (abstract). Not listening (another watch has the name) is no fault:
    // that watch keeps the port, and writes ask it.
    explicit HandoverListener(std::string name = DefaultName());
    ~HandoverListener();
    HandoverListener(const HandoverListener&) = delete;
    HandoverListener& operator=(const HandoverListener&) = delete;

    static std::string DefaultName();
    bool Listening() const { return listenFd_ >= 0; }

    // True when a program is waiting to connect (cheap: one poll without waiting).
    bool Pending() const;
    // Takes one waiting connection and reads its request within a short bound; called while
    // the watch holds no socket on the port. On a valid release request the peer is told the port
    // is free and is returned, its connection kept until WaitForHandBack. Anything else (no
    // request in time, a wrong or overlong one) closes the connection and returns nothing.
    std::optional<ProcessName> Accept(int readMs = 100);
    // Waits until the requester hands the port back, its connection closes, or `stop` says so,
    // looking every `sliceMs`.
    void WaitForHandBack(const std::function<bool()>& stop, int sliceMs = 50);

private:
    int listenFd_ = -1;
    int peerFd_ = -1;
};

// The command's side: asks a watch for the port and keeps the connection while it needs the
// port; closing it (or the process ending) hands the port back.
class HandoverRequest {
public:
    HandoverRequest() = default;
    ~HandoverRequest();
    HandoverRequest(const HandoverRequest&) = delete;
    HandoverRequest& operator=(const HandoverRequest&) = delete;

    // Asks the watch listening under `name` and waits up to `waitMs` for its answer. True when
    // the watch released the port; false when no watch listens or none answered in time (a
    // connection made is kept: a late answer still pauses the watch until HandBack). Asked
    // again, it waits for that late answer only.
    bool Ask(int waitMs, const std::string& name = HandoverListener::DefaultName());
    bool Held() const { return fd_ >= 0 && released_; }
    // Tells the watch it may take the port back and closes the connection.
    void HandBack();
    // The watch that answered, from the connection's credentials.
    const ProcessName& Watch() const { return watch_; }

private:
    int fd_ = -1;
    bool released_ = false;
    ProcessName watch_;
};

}  // namespace kelvaro
