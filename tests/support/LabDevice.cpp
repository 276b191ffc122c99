/*
 * Runs a device simulator in a lab network namespace and talks to it from a test. The constructor
 * reads its settings from KELVARO_LAB_* environment variables, starts the simulator under `ip
 * netns exec` with per-instance record, search-log, ready and log files, and waits for the ready
 * file to appear. Control goes to the simulator by signal: SIGHUP reboots it, SIGUSR1 powers it
 * off, and SIGTERM in the destructor stops it. State comes back only through those files, which
 * ReadLines rereads on every query. Sync makes sure a Search request from this process has been
 * logged before the test goes on.
 */
#include "LabDevice.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "SimulatorOptions.h"

extern char** environ;

namespace kelvaro::lab {
namespace {

using namespace std::chrono_literals;

constexpr auto StartTimeout = 10s;
constexpr auto SignalTimeout = 10s;
// Each waiting loop here sleeps this long between checks.
constexpr auto PollInterval = 10ms;
// How long a Sync waits for its Search request to be seen before it sends it again.
constexpr auto SyncResendAfter = 250ms;

std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream file(path);
    // A missing or unreadable file gives an empty list, not an error.
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
}

// waitpid with WNOHANG returns 0 only while the child still runs. Once it returns the pid, the
// child has been reaped.
bool ProcessRunning(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == 0; }

}  // namespace

void WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
               const std::string& what) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is checked before the deadline, so one met at the last moment still counts. An
    // exception thrown by the condition passes straight through.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("timed out waiting for " + what);
        std::this_thread::sleep_for(PollInterval);
    }
}

std::string LabVariable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr)
        throw std::runtime_error(name + " is not set: run inside tools/lab/lab.sh");
    return value;
}

MacAddress DeviceMac(int device) {
    const std::string name = LabVariable("KELVARO_LAB_DEV" + std::to_string(device) + "_NS");
    // Only letters and digits pass, so the name is a single word in the command line below.
    if (!std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isalnum(c); }))
        throw std::runtime_error("unexpected namespace name " + name);
    // The lab names the device's link after its namespace, so the same name serves for both -n and
    // dev.
    FILE* pipe = popen(("ip -n " + name + " -o link show dev " + name).c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("cannot run ip");
    std::string text;
    std::array<char, 512> chunk{};
    while (const std::size_t read = std::fread(chunk.data(), 1, chunk.size(), pipe))
        text.append(chunk.data(), read);
    pclose(pipe);
    const std::size_t at = text.find("link/ether ");
    if (at == std::string::npos) throw std::runtime_error("no link address in: " + text);
    // 11 is the length of "link/ether ", and 17 is six two-digit pairs with five separators.
    const std::optional<MacAddress> mac = ParseMacAddress(text.substr(at + 11, 17));
    if (!mac) throw std::runtime_error("unreadable link address in: " + text);
    return *mac;
}

LabDevice::LabDevice(int index, std::vector<std::string> arguments) {
    // Counts every LabDevice made in this process. Together with the pid, it keeps two devices, or
    // the same device opened twice, from sharing files.
    static int instances = 0;
    const std::string prefix = "dev" + std::to_string(index);
    const std::string ns =
        LabVariable("KELVARO_LAB_" + std::string("DEV") + std::to_string(index) + "_NS");
    ip_ = LabVariable("KELVARO_LAB_DEV" + std::to_string(index) + "_IP");
    altIp_ = LabVariable("KELVARO_LAB_DEV" + std::to_string(index) + "_ALT_IP");
    hostInterface_ = LabVariable("KELVARO_LAB_DEV" + std::to_string(index) + "_HOST_IF");
    const std::string base = LabVariable("KELVARO_LAB_DIR") + "/test" + std::to_string(getpid()) +
                             "-" + std::to_string(++instances) + "-" + prefix;
    recordFile_ = base + ".rec";
    searchLogFile_ = base + ".searches";
    readyFile_ = base + ".ready";
    logFile_ = base + ".log";

    std::vector<std::string> command = {"ip", "netns", "exec", ns, LabVariable("KELVARO_DEVSIM")};
    command.insert(command.end(), arguments.begin(), arguments.end());
    command.insert(command.end(), {"--record", recordFile_, "--search-log", searchLogFile_,
                                   "--ready-file", readyFile_, "--alt-ip", altIp_});
    std::vector<char*> argv;
    // argv points into the strings held by `command`, which must therefore stay alive and
    // unchanged until the spawn.
    for (std::string& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The simulator's stderr goes to logFile_, which start-up failures and the destructor point
    // to.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, logFile_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // posix_spawnp looks `ip` up on PATH. The process started is `ip`, and it runs the simulator
    // inside the namespace.
    const int error = posix_spawnp(&pid_, "ip", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) throw std::runtime_error("cannot start the device simulator");

    WaitUntil(
        [&] {
            if (access(readyFile_.c_str(), F_OK) == 0) return true;
            // If the simulator has already exited, its pid is cleared and the start fails with a
            // pointer to the log.
            if (!ProcessRunning(pid_)) {
                pid_ = -1;
                throw std::runtime_error("the device simulator ended at start; see " + logFile_);
            }
            return false;
        },
        StartTimeout, "the device simulator in " + ns);
}

LabDevice::~LabDevice() {
    // Nothing to stop when no simulator process was recorded.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    // Waiting here reaps the process so that its status can be judged.
    waitpid(pid_, &status, 0);
    // Told to stop, the simulator ends with status 0. Any other end (a crash, a sanitizer report)
    // is a fault that the test itself would not see.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string log;
        // The whole log goes into the failure so a crash can be read from the test output.
        for (const std::string& line : ReadLines(logFile_)) log += line + "\n";
        ADD_FAILURE() << "the device simulator at " << ip_ << " ended abnormally (wait status "
                      << status << "); its log:\n"
                      << log;
    }
}

int LabDevice::Reboots() const {
    const auto lines = ReadLines(readyFile_);
    // The count is parsed from the text after the first space of the ready file's first line. -1
    // means the file is missing or empty.
    return lines.empty() ? -1
                         : std::atoi(lines.front().substr(lines.front().find(' ') + 1).c_str());
}

void LabDevice::Reboot() {
    const int before = Reboots();
    // Waits until the reboot count rises above the value read before the signal, so a reboot that
    // had already been counted earlier does not end the wait.
    kill(pid_, SIGHUP);
    WaitUntil([&] { return Reboots() > before; }, SignalTimeout, "the simulator's reboot");
}

// Nothing confirms that the signal took effect.
void LabDevice::PowerOff() { kill(pid_, SIGUSR1); }

void LabDevice::Sync() {
    // Only search-log lines written after this count can answer this Sync.
    const std::size_t before = ReadLines(searchLogFile_).size();
    const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket < 0) throw std::runtime_error("cannot open a socket");
    // Out of the interface of the device's segment: a device whose address lies outside the
    // host's subnet there is reached on the link all the same.
    setsockopt(socket, SOL_SOCKET, SO_BINDTODEVICE, hostInterface_.c_str(),
               static_cast<socklen_t>(hostInterface_.size()));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    socklen_t length = sizeof local;
    // Binding the zeroed address picks any local address and a free port, which getsockname then
    // reads back.
    bind(socket, reinterpret_cast<const sockaddr*>(&local), sizeof local);
    getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length);
    // The device logs each Search with its sender; this socket's port tells this Sync's
    // request from any earlier one that arrives late.
    const std::string mine = ":" + std::to_string(ntohs(local.sin_port));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(ConfigPort);
    inet_pton(AF_INET, ip_.c_str(), &to.sin_addr);
    auto seen = [&] {
        const auto lines = ReadLines(searchLogFile_);
        // The start is clipped to the log's current length so the iterator stays in range even if
        // the log has fewer lines than it did before.
        return std::any_of(lines.begin() + static_cast<long>(std::min(before, lines.size())),
                           lines.end(), [&](const std::string& line) {
                               // A line matches when it ends in this socket's ":port" and is
                               // longer than that suffix.
                               return line.size() > mine.size() &&
                                      line.compare(line.size() - mine.size(), mine.size(), mine) ==
                                          0;
                           });
    };
    const auto deadline = std::chrono::steady_clock::now() + SignalTimeout;
    bool answered = false;
    // Sends the request, then polls the log every 10 ms for up to 250 ms before sending again,
    // until it is seen or 10 s have passed overall.
    while (!answered && std::chrono::steady_clock::now() < deadline) {
        sendto(socket, SearchRequest.data(), SearchRequest.size(), 0,
               reinterpret_cast<const sockaddr*>(&to), sizeof to);
        const auto resend = std::chrono::steady_clock::now() + SyncResendAfter;
        while (!(answered = seen()) && std::chrono::steady_clock::now() < resend)
            std::this_thread::sleep_for(PollInterval);
    }
    close(socket);
    if (!answered) throw std::runtime_error("timed out waiting for the simulator at " + ip_);
}

std::vector<ConfigDatagram> LabDevice::RecordedRequests() const {
    std::vector<ConfigDatagram> requests;
    for (const std::string& line : ReadLines(recordFile_)) {
        const auto bytes = devsim::ParseHexBytes(line);
        // Each line must decode to exactly DatagramSize bytes. Any other length stops the whole
        // read.
        if (bytes.size() != DatagramSize)
            throw std::runtime_error("a recorded request is not 128 bytes: " + line);
        ConfigDatagram request;
        std::copy(bytes.begin(), bytes.end(), request.begin());
        requests.push_back(request);
    }
    return requests;
}

int LabDevice::SearchesReceived() const {
    // Counts every Search the simulator has logged since it started, including those sent by Sync.
    return static_cast<int>(ReadLines(searchLogFile_).size());
}

}  // namespace kelvaro::lab
