#include "LabGate.h"

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace kelvaro::lab {
namespace {

std::string NetworkNamespaceOf(const std::string& process) {
    std::array<char, 256> link{};
    const ssize_t length =
        readlink(("/proc/" + process + "/ns/net").c_str(), link.data(), link.size());
    return length > 0 ? std::string(link.data(), static_cast<std::size_t>(length)) : std::string();
}

std::string ParentOf(const std::string& process) {
    // /proc/PID/stat: "PID (NAME) STATE PPID ..."; NAME may hold blanks and parentheses.
    std::ifstream stat("/proc/" + process + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return "";
    std::istringstream rest(text.substr(close + 1));
    std::string state, parent;
    rest >> state >> parent;
    return parent;
}

// The machine's own network namespace: PID 1's. Where PID 1's is hidden (a container without
// the right to trace it), that of the most distant ancestor whose namespace can be read: lab.sh,
// and whatever started it, run in the machine's namespace, while the lab runs its command in a
// namespace of its own.
std::string MachineNetworkNamespace() {
    if (std::string first = NetworkNamespaceOf("1"); !first.empty()) return first;
    std::string machine;
    for (std::string process = ParentOf("self"); !process.empty() && process != "0";
         process = ParentOf(process))
        if (std::string name = NetworkNamespaceOf(process); !name.empty()) machine = name;
    return machine;
}

}  // namespace

bool InLab() {
    // The lab's host namespace is never the machine's own: a stray KELVARO_LAB=1 outside the lab
    // must not let datagrams loose on the real network. When no namespace can be read to compare
    // with, nothing proves the namespaces differ, and the answer is no.
    const char* lab = std::getenv("KELVARO_LAB");
    if (lab == nullptr || std::string(lab) != "1") return false;
    const std::string here = NetworkNamespaceOf("self");
    const std::string machine = MachineNetworkNamespace();
    return !here.empty() && !machine.empty() && here != machine;
}

bool LabRequired() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

}  // namespace kelvaro::lab
