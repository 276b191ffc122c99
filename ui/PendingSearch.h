#pragma once

// The start-up search, sent as soon as the application object exists and collected once the
// form is built: the request leaves at once, the replies wait in the socket's receive buffer
// while the form is built, and the window shows the same list about the time the form takes
// sooner. Everything runs on the one thread.

#include <optional>

#include "ConfigDatagram.h"
#include "DeviceSearch.h"
#include "SocketLayer.h"
#include "SocketLibraryUse.h"

namespace kelvaro {

class PendingSearch {
public:
    // Starts the socket library use (raising "WinSock init failed." as the window's search
    // does) and sends the Search request (raising "UDP port 5002 is in use.").
    explicit PendingSearch(Platform& platform);
    PendingSearch(const PendingSearch&) = delete;
    PendingSearch& operator=(const PendingSearch&) = delete;

    // Listens until the search's time is up, then writes reply N into slot N of `table` (and its
    // interface into `arrivals`) as CollectDevices does and returns the number stored. Called
    // once.
    int Collect(DeviceTableSlots& table, SlotInterfaces& arrivals);

private:
    SocketLibraryUse use_;
    std::optional<StartedSearch> search_;
};

}  // namespace kelvaro
