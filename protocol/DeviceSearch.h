#pragma once

#include <functional>

#include "ConfigDatagram.h"
#include "SocketLayer.h"

namespace kelvaro {

constexpr std::size_t SearchReceiveBufferSize = 64000;
constexpr std::int32_t SearchTimeoutMs = 1000;

// Broadcasts the Search request from port 5002 and collects Founded replies until the calendar
// second changes (tested after each receive, so a receive that waits out its time-out always ends
// the loop). Reply N goes into slot N, in arrival order, never merged; replies beyond the last slot
// are ignored. `onDeviceStored(n)` runs once per stored reply, after slot n is written.
// The caller holds the socket library use around the call. Returns the number of replies stored.
int CollectDevices(Platform& platform, DeviceTableSlots& table,
                   const std::function<void(int slot)>& onDeviceStored);

}  // namespace kelvaro
