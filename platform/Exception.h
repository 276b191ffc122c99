#pragma once

#include <stdexcept>
#include <string>

namespace kelvaro {

// The program's one exception: a short message for the error box.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    std::string Message() const { return what(); }
};

inline constexpr const char* WinSockInitFailed = "WinSock init failed.";
inline constexpr const char* CannotCreateSocket = "Can not create socket.";

}  // namespace kelvaro
