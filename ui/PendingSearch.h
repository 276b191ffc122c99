#pragma once

// The start-up search, begun as soon as the application object exists and collected once the
// form is built: the request leaves at once and the form is built while the search listens, so
// the window shows the same list about the time the form takes sooner.

#include <exception>
#include <thread>

#include "ConfigDatagram.h"
#include "SocketLayer.h"
#include "SocketLibraryUse.h"

namespace kelvaro {

class PendingSearch {
public:
    // Starts the socket library use on the calling thread (raising "WinSock init failed." as the
    // window's search does), then the search (CollectDevices) on a thread of its own. Only the
    // search touches `platform` until Collect returns.
    explicit PendingSearch(Platform& platform);
    // Waits for a search that was never collected, then ends the socket library use.
    ~PendingSearch();
    PendingSearch(const PendingSearch&) = delete;
    PendingSearch& operator=(const PendingSearch&) = delete;

    // Waits until the search has listened its whole time, then writes reply N into slot N of
    // `table` as CollectDevices does and returns the number stored. Raises what the search raised
    // ("UDP port 5002 is in use."). Called once.
    int Collect(DeviceTableSlots& table);

private:
    SocketLibraryUse use_;
    DeviceTableSlots found_{};
    int stored_ = 0;
    std::exception_ptr error_;
    std::thread worker_;
};

}  // namespace kelvaro
