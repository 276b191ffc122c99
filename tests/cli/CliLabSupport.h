#pragma once

// Running kelvaro-cli in the lab against simulated devices.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "LabDevice.h"

namespace kelvaro::lab {

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the program named by KELVARO_CLI with `words` and waits for its end.
Outcome RunCli(const std::vector<std::string>& words);
int Lines(const std::string& text);

// Device n of a test: its MAC address as given and as the program writes it, and its
// after-reboot address.
std::string MacText(int n);
std::string ShownMac(int n);
std::string SavedIp(int n);
// Its simulator arguments, with `extra` after them.
std::vector<std::string> Device(int n, std::vector<std::string> extra = {});
int Namespaces();

// `count` simulated devices spread over the lab's device namespaces, several to one namespace,
// each its own process; device n runs in namespace 1 + n % Namespaces().
std::vector<std::unique_ptr<LabDevice>> StartDevices(
    int count, const std::map<int, std::vector<std::string>>& extra = {});

}  // namespace kelvaro::lab
