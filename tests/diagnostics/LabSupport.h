#pragma once

// For tests that send real packets: they run only inside the lab network of tools/lab/lab.sh,
// which exports KELVARO_LAB=1 and the addresses of its devices.

#include <gtest/gtest.h>

#include <string>

#include "LabGate.h"

namespace kelvaro::testing {

// KELVARO_LAB_DEV<device>_<what>, e.g. LabDevice(1, "IP"); empty when not set.
std::string LabDevice(int device, const char* what);

// Runs a shell command inside the network namespace of lab device `device`; its exit status.
int RunInDevice(int device, const std::string& command);
// Runs a shell command in the lab's host namespace, where the tests run; its exit status.
int RunHere(const std::string& command);

// The count of ICMP messages that lab device `device` has received ("Icmp: InMsgs").
long DeviceIcmpMessagesIn(int device);

}  // namespace kelvaro::testing
