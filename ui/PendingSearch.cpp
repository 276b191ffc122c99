#include "PendingSearch.h"

#include <algorithm>
#include <utility>

#include "DeviceSearch.h"

namespace kelvaro {

PendingSearch::PendingSearch(Platform& platform) : use_(platform.sockets) {
    // The search reaches no Qt object: the thread needs nothing of the application's.
    worker_ = std::thread([this, &platform] {
        try {
            stored_ = CollectDevices(platform, found_, [](int) {});
        } catch (...) {
            error_ = std::current_exception();
        }
    });
}

PendingSearch::~PendingSearch() {
    if (worker_.joinable()) worker_.join();
}

int PendingSearch::Collect(DeviceTableSlots& table) {
    if (worker_.joinable()) worker_.join();
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
    std::copy_n(found_.begin(), stored_, table.begin());
    return stored_;
}

}  // namespace kelvaro
