#pragma once

// Test-side handles on the lab that tools/lab/lab.sh builds: its environment, and simulated
// devices started in its device namespaces.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "ConfigDatagram.h"
#include "DeviceRecord.h"
#include "LabGate.h"

namespace kelvaro::lab {

// A variable that lab.sh sets; throws when it is missing.
std::string LabVariable(const std::string& name);

// The link address of device namespace `device`'s interface, with which its kernel answers ARP.
MacAddress DeviceMac(int device);

// Polls `condition` until it holds; throws naming `what` when `timeout` passes first.
void WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
               const std::string& what);

// One kelvaro-devsim process in device namespace `index` (1-based) of the lab.
class LabDevice {
public:
    LabDevice(int index, std::vector<std::string> arguments);
    ~LabDevice();
    LabDevice(const LabDevice&) = delete;
    LabDevice& operator=(const LabDevice&) = delete;

    const std::string& Ip() const { return ip_; }
    const std::string& AltIp() const { return altIp_; }
    // The host's interface on the device's segment.
    const std::string& HostInterface() const { return hostInterface_; }

    // SIGHUP, then waits until the simulator has applied it.
    void Reboot();
    // SIGUSR1: the simulator falls silent for good, as a device that is powered off.
    void PowerOff();
    // Returns once the simulator has handled every datagram that reached its port 5002 before
    // this call: a unicast Search request goes in behind them and is waited for. The request is
    // sent again until it is seen, since a burst before it may have filled the device's queue.
    void Sync();

    // The Config requests the device took, in order.
    std::vector<ConfigDatagram> RecordedRequests() const;
    int SearchesReceived() const;

private:
    int Reboots() const;

    std::string ip_;
    std::string altIp_;
    std::string hostInterface_;
    std::string recordFile_;
    std::string searchLogFile_;
    std::string readyFile_;
    std::string logFile_;
    pid_t pid_ = -1;
};

}  // namespace kelvaro::lab
