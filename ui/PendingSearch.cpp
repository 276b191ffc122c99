/*
 * The socket library use is declared before the search, so it starts first and ends last; Collect
 * stores replies with a no-op per-slot callback.
 */
#include "PendingSearch.h"

namespace kelvaro {

PendingSearch::PendingSearch(Platform& platform) : use_(platform.sockets) {
    search_.emplace(platform, SearchSettings{});
}

int PendingSearch::Collect(DeviceTableSlots& table, SlotInterfaces& arrivals) {
    return CollectDevices(
        *search_, table, [](int) {}, &arrivals);
}

}  // namespace kelvaro
