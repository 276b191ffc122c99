// kelvaro-devsim: one simulated device on UDP ports 5002 (configuration) and 5001 (text).
//
// Every answer is unicast to the sender of the datagram it answers; the simulator itself never
// broadcasts. Signals reach the loop through a pipe so that a reboot never races a datagram.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "OwnedSocket.h"
#include "PacketInfo.h"
#include "SimulatedDevice.h"
#include "SimulatorOptions.h"

namespace {

using namespace kelvaro;
using namespace kelvaro::devsim;

// Big enough for any UDP payload over IPv4. Receive passes MSG_TRUNC, so a longer datagram still
// reports its full length and is then dropped rather than read in part.
constexpr std::size_t ReceiveBufferSize = 65536;
// 8 << 20 bytes, that is 8 MiB, asked for as the config socket's receive buffer only when a crowd
// is simulated.
constexpr int CrowdReceiveBufferBytes = 8 << 20;
// The one-byte codes OnSignal writes into the pipe. HandleSignals reads them back: H reboots every
// member, U makes every member leave, T ends the loop.
constexpr char RebootSignal = 'H';
constexpr char StopSignal = 'T';
constexpr char LeaveSignal = 'U';
// Sent from otherSocket_, bound to options.altIp, just before the real text reply when
// textFromOtherFirst is set.
constexpr char OtherText[] = "OTHER";

// The read end [0] is polled by Run and the write end [1] is written by OnSignal. Both ends stay
// -1 until InstallSignalHandlers opens them.
int signalPipe[2] = {-1, -1};

// Does nothing but a write, which may run inside a signal handler. errno is restored because the
// write can change it under the interrupted code. SIGHUP maps to reboot, SIGUSR1 to leave, and
// every other signal to stop. The write end is non-blocking, so when the pipe is full the code
// byte is simply not written.
void OnSignal(int number) {
    const int savedErrno = errno;
    const char code = number == SIGHUP    ? RebootSignal
                      : number == SIGUSR1 ? LeaveSignal
                                          : StopSignal;
    [[maybe_unused]] const auto written = write(signalPipe[1], &code, 1);
    errno = savedErrno;
}

// The pipe is opened before any handler is installed, so OnSignal never writes to -1. A pipe
// failure ends the process.
void InstallSignalHandlers() {
    if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("kelvaro-devsim: pipe");
        std::exit(1);
    }
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // sa_flags stays zero, without SA_RESTART, so a signal interrupts poll with EINTR. Run retries
    // on EINTR and then finds the byte in the pipe.
    for (int number : {SIGHUP, SIGUSR1, SIGTERM, SIGINT}) sigaction(number, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

// Formats "a.b.c.d:port" for log lines. The address shows as "?" if inet_ntop fails.
std::string Describe(const sockaddr_in& address) {
    char text[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

// Every failure here ends the process, so callers always get an open, bound socket. Port 0 lets
// the kernel choose the port, which otherSocket_ relies on.
OwnedSocket OpenBoundSocket(const std::string& ip, std::uint16_t port) {
    OwnedSocket socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!socket.IsOpen()) {
        std::perror("kelvaro-devsim: socket");
        std::exit(1);
    }
    const int fd = socket.Get();
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    inet_pton(AF_INET, ip.c_str(), &local.sin_addr);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        std::cerr << "kelvaro-devsim: cannot bind " << ip << ":" << port << ": "
                  << std::strerror(errno) << "\n";
        std::exit(1);
    }
    return socket;
}

// Tests read the ready file while it may be rewritten: a rename makes each version whole.
void WriteReadyFile(const std::string& path, int reboots) {
    // An empty path means no ready file is kept.
    if (path.empty()) return;
    // The ".tmp" file sits beside the path, so the rename replaces the file in one step. A reader
    // sees either the old count or the new one, never a half-written line.
    const std::string temporary = path + ".tmp";
    FILE* file = std::fopen(temporary.c_str(), "w");
    if (file == nullptr || std::fprintf(file, "reboots %d\n", reboots) < 0 ||
        std::fclose(file) != 0 || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::perror("kelvaro-devsim: ready file");
        std::exit(1);
    }
}

// Append mode keeps lines from earlier runs. An empty path yields nullptr, which AppendLine takes
// as logging switched off.
FILE* OpenLog(const std::string& path) {
    if (path.empty()) return nullptr;
    FILE* file = std::fopen(path.c_str(), "a");
    if (file == nullptr) {
        std::perror(("kelvaro-devsim: " + path).c_str());
        std::exit(1);
    }
    return file;
}

// Flushes after each line so that a test reading the file while the simulator runs sees every line
// already handled.
void AppendLine(FILE* file, const std::string& line) {
    if (file == nullptr) return;
    std::fputs(line.c_str(), file);
    std::fputc('\n', file);
    std::fflush(file);
}

// A failed send is logged and the loop goes on. MSG_NOSIGNAL backs up the ignored SIGPIPE.
void Send(int fd, const std::uint8_t* data, std::size_t size, const sockaddr_in& to) {
    if (sendto(fd, data, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0)
        std::cerr << "kelvaro-devsim: send to " << Describe(to) << ": " << std::strerror(errno)
                  << "\n";
}

// Sends from `source`, a local address or, on a transparent socket, any address.
void SendFrom(int fd, const std::uint8_t* data, std::size_t size, const sockaddr_in& to,
              in_addr source) {
    // Turns the sockaddr_in into an Ipv4Endpoint. The port goes to host order through ntohs, while
    // the address bytes are copied as stored, in network order. The source address is copied the
    // same way.
    Ipv4Endpoint destination{{}, ntohs(to.sin_port)};
    std::memcpy(destination.address.data(), &to.sin_addr.s_addr, 4);
    Ipv4Address from;
    std::memcpy(from.data(), &source.s_addr, 4);
    if (SendWithPacketInfo(fd, data, size, destination, 0, from) < 0)
        std::cerr << "kelvaro-devsim: send to " << Describe(to) << " from " << inet_ntoa(source)
                  << ": " << std::strerror(errno) << "\n";
}

// One datagram, or -1. A datagram longer than the buffer is reported too long and dropped.
long Receive(int fd, std::vector<std::uint8_t>& buffer, sockaddr_in& from) {
    // With MSG_TRUNC the returned length is the datagram's real size even when it exceeds the
    // buffer, which is how an oversized one is detected. The sender is filled in first so the drop
    // message can name it.
    Arrival arrival;
    const long received =
        ReceiveWithPacketInfo(fd, buffer.data(), buffer.size(), MSG_TRUNC, &arrival);
    if (received < 0) return -1;
    from = {};
    from.sin_family = AF_INET;
    from.sin_port = htons(arrival.from.port);
    std::memcpy(&from.sin_addr.s_addr, arrival.from.address.data(), 4);
    if (static_cast<std::size_t>(received) > buffer.size()) {
        std::cerr << "kelvaro-devsim: dropped a datagram of " << received << " bytes from "
                  << Describe(from) << "\n";
        return -1;
    }
    return received;
}

// Runs the whole simulation on one thread. One poll loop serves the signal pipe, the config socket
// and the text socket, and every answer goes back from inside that loop.
class Simulator {
public:
    // Members are initialised in declaration order, matching this list. Both ports are bound on
    // all addresses. otherSocket_ stays an unopened OwnedSocket unless textFromOtherFirst is set.
    // One buffer_ is reused for every datagram.
    explicit Simulator(const SimulatorOptions& options)
        : options_(options),
          devices_(options),
          configSocket_(OpenBoundSocket("0.0.0.0", ConfigPort)),
          textSocket_(OpenBoundSocket("0.0.0.0", TextPort)),
          otherSocket_(options.textFromOtherFirst ? OpenBoundSocket(options.altIp, 0)
                                                  : OwnedSocket()),
          record_(OpenLog(options.recordFile)),
          searchLog_(OpenLog(options.searchLogFile)),
          buffer_(ReceiveBufferSize) {
        if (options.crowd > 0) {
            // One socket takes what a whole crowd of devices would each take on its own: a plan
            // over the crowd sends its Config requests in one burst, more than the system's
            // default buffer holds. The privileged option passes over the system's limit.
            const int bytes = CrowdReceiveBufferBytes;
            // The result of the SO_RCVBUF fallback is not checked, and the kernel may grant it
            // only in part.
            if (setsockopt(configSocket_.Get(), SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) !=
                0)
                setsockopt(configSocket_.Get(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
            // The address of member 0. AnswerSearch sends member n's reply from this address plus
            // n.
            inet_pton(AF_INET, options.crowdFirst.c_str(), &crowdFirst_);
            // Lets the crowd answer from addresses the namespace does not hold; without the
            // privilege they must be local.
            const int on = 1;
            if (setsockopt(configSocket_.Get(), SOL_IP, IP_TRANSPARENT, &on, sizeof on) != 0)
                std::cerr << "kelvaro-devsim: the crowd's addresses must be local ("
                          << std::strerror(errno) << ")\n";
        }
    }

    // start_ is reset here, so timing counts from the start of the loop and not from construction.
    // The ready file is written after the constructor has bound both ports. Each round handles
    // signals first, then logs any online change, then reads at most one datagram per socket. It
    // returns 0 when told to stop and 1 when poll fails.
    int Run() {
        start_ = std::chrono::steady_clock::now();
        WriteReadyFile(options_.readyFile, reboots_);
        std::cerr << "kelvaro-devsim: " << FormatDeviceCaption(devices_.Member(0).FoundedReply())
                  << " listening on ports 5002 and 5001\n";
        // Primed so that NoteOnline logs only the changes that come later.
        online_ = devices_.OnlineAt(SinceStart());
        if (!online_)
            std::cerr << "kelvaro-devsim: silent until " << options_.answerAfterMs << " ms\n";
        pollfd fds[] = {{signalPipe[0], POLLIN, 0},
                        {configSocket_.Get(), POLLIN, 0},
                        {textSocket_.Get(), POLLIN, 0}};
        for (;;) {
            // A timeout of -1 blocks until a datagram or a signal arrives.
            if (poll(fds, 3, PollTimeoutMs()) < 0) {
                if (errno == EINTR) continue;
                std::perror("kelvaro-devsim: poll");
                return 1;
            }
            if ((fds[0].revents & POLLIN) != 0 && !HandleSignals()) return 0;
            NoteOnline();
            if ((fds[1].revents & POLLIN) != 0) HandleConfigDatagram();
            if ((fds[2].revents & POLLIN) != 0) HandleTextDatagram();
        }
    }

private:
    // Truncated to whole milliseconds since Run began.
    std::chrono::milliseconds SinceStart() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start_);
    }

    // Wakes the loop when the device comes or goes by itself, so that the log says so then.
    int PollTimeoutMs() const {
        // nullopt means nothing will change by itself, so poll waits with no limit.
        const auto next = devices_.NextChangeAt(SinceStart());
        if (!next) return -1;
        // The +1 keeps the wake from landing just before the change, since SinceStart truncates.
        // With the change at 500 ms and the clock at 499.6 ms, the count is 1, so the timeout is 2
        // ms and the wake comes at about 501.6 ms. Times already past clamp to 0, giving a timeout
        // of 1.
        return static_cast<int>(std::max<long long>(0, (*next - SinceStart()).count()) + 1);
    }

    // Logs only transitions. online_ keeps the state last reported.
    void NoteOnline() {
        const bool online = devices_.OnlineAt(SinceStart());
        if (online != online_)
            std::cerr << "kelvaro-devsim: "
                      << (online ? "answering from now on" : "silent for good") << "\n";
        online_ = online;
    }

    // False once told to stop.
    bool HandleSignals() {
        // Reads at most 16 codes per wake, and any beyond that wait for the next poll. Codes are
        // handled in order, and a stop returns at once even if later codes are pending. Any code
        // other than T or U counts as a reboot.
        char codes[16];
        const ssize_t count = read(signalPipe[0], codes, sizeof codes);
        for (ssize_t i = 0; i < count; ++i) {
            if (codes[i] == StopSignal) return false;
            if (codes[i] == LeaveSignal) {
                devices_.Leave();
                continue;
            }
            devices_.Reboot();
            ++reboots_;
            std::cerr << "rebooted\n";
            // Rewritten with the new count so that a test can wait until a reboot has been
            // handled.
            WriteReadyFile(options_.readyFile, reboots_);
        }
        return true;
    }

    void HandleConfigDatagram() {
        sockaddr_in from{};
        const long size = Receive(configSocket_.Get(), buffer_, from);
        if (size < 0) return;
        const auto length = static_cast<std::size_t>(size);
        const bool online = devices_.OnlineAt(SinceStart());
        // Search requests are logged even while the device is offline. The delay sleeps the whole
        // loop, so signals and other datagrams wait too.
        if (IsSearchRequest(buffer_.data(), length)) {
            AppendLine(searchLog_, "search from " + Describe(from));
            if (!online) return;
            if (options_.delayMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(options_.delayMs));
            AnswerSearch(from);
            return;
        }
        // While offline, Config requests are dropped without a log line.
        if (!online) return;
        std::size_t member = 0;
        switch (devices_.ReceiveConfigRequest(buffer_.data(), length, &member)) {
            case WriteOutcome::Taken: {
                // Only a taken request is recorded, as hex of the whole datagram.
                AppendLine(record_, ToHex(buffer_.data(), length));
                // One write for the line: a crowd takes hundreds in a burst.
                std::string line =
                    "kelvaro-devsim: Config request from " + Describe(from) + " taken";
                if (options_.crowd > 0) line += " by member " + std::to_string(member);
                std::cerr << line + "\n";
                break;
            }
            case WriteOutcome::IgnoredWhileProtected:
                std::cerr << "kelvaro-devsim: Config request from " << Describe(from)
                          << " ignored: write protection is in force\n";
                break;
            case WriteOutcome::IgnoredAttempt:
                std::cerr << "kelvaro-devsim: Config request from " << Describe(from)
                          << " ignored, as told\n";
                break;
            case WriteOutcome::NotForThisDevice:
                // Logged only for a well-formed Config request whose MAC matched no member. Other
                // datagrams on this port pass silently.
                if (length == DatagramSize &&
                    std::memcmp(buffer_.data(), ConfigHeader.data(), ConfigHeaderSize) == 0)
                    std::cerr << "kelvaro-devsim: Config request from " << Describe(from)
                              << " for another device passed over\n";
                break;
        }
    }

    void AnswerSearch(const sockaddr_in& to) {
        for (const auto& [member, answer] : devices_.AnswersToSearch()) {
            if (options_.crowd == 0) {
                Send(configSocket_.Get(), answer.data(), answer.size(), to);
                continue;
            }
            in_addr source{};
            source.s_addr = htonl(ntohl(crowdFirst_.s_addr) + static_cast<std::uint32_t>(member));
            SendFrom(configSocket_.Get(), answer.data(), answer.size(), to, source);
        }
    }

    // Only member 0 answers text, and only while online. Datagrams that were dropped, or for which
    // TextReply gives nothing, get no answer at all.
    void HandleTextDatagram() {
        sockaddr_in from{};
        const long size = Receive(textSocket_.Get(), buffer_, from);
        if (size < 0 || !devices_.OnlineAt(SinceStart())) return;
        const auto reply =
            devices_.Member(0).TextReply(buffer_.data(), static_cast<std::size_t>(size));
        if (!reply) return;
        if (otherSocket_.IsOpen())
            Send(otherSocket_.Get(), reinterpret_cast<const std::uint8_t*>(OtherText),
                 std::strlen(OtherText), from);
        Send(textSocket_.Get(), reply->data(), reply->size(), from);
    }

    SimulatorOptions options_;
    SimulatedCrowd devices_;
    OwnedSocket configSocket_;
    OwnedSocket textSocket_;
    OwnedSocket otherSocket_;
    // record_ and searchLog_ may be null when their file options are empty. AppendLine then writes
    // nothing.
    FILE* record_;
    FILE* searchLog_;
    std::vector<std::uint8_t> buffer_;
    in_addr crowdFirst_{};
    int reboots_ = 0;
    // Set again at the start of Run, which is the value SinceStart measures from.
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    bool online_ = true;
};

}  // namespace

int main(int argc, char** argv) {
    // The parser's help names the program as the application's first argument.
    int qtArgc = 1;
    // Qt sees only this name, so it takes none of the real arguments. ParseSimulatorArguments gets
    // all of them after argv[0].
    char name[] = "kelvaro-devsim";
    char* qtArgv[] = {name, nullptr};
    const QCoreApplication application(qtArgc, qtArgv);
    SimulatorOptions options;
    try {
        options = ParseSimulatorArguments(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError& error) {
        std::cerr << "kelvaro-devsim: " << error.what() << "\nTry 'kelvaro-devsim --help'.\n";
        return 2;
    }
    if (options.help) {
        std::cout << UsageText();
        return 0;
    }
    // The signal handlers are installed before the Simulator constructor opens its sockets, and
    // after argument errors or --help have already returned.
    InstallSignalHandlers();
    return Simulator(options).Run();
}
