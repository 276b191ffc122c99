#pragma once

// Standard output as kelvaro-cli writes it: a buffer over the descriptor that retries a write a
// signal interrupted and keeps the first failure, so that a reader that went away (a closed
// pipe, a dropped session) or a full disk is known at once, stops the run like an interrupt and
// is reported with its real cause.

#include <poll.h>

#include <array>
#include <streambuf>

namespace kelvaro::cli {

class OutputBuffer : public std::streambuf {
public:
    // `lineBuffered`: each line end goes out at once (a terminal).
    OutputBuffer(int fd, bool lineBuffered);
    ~OutputBuffer() override;
    OutputBuffer(const OutputBuffer&) = delete;
    OutputBuffer& operator=(const OutputBuffer&) = delete;

    // The errno of the first write that failed, or 0. Once failed, everything more is dropped.
    int Error() const { return error_; }
    // True once a write failed or the reader is gone: a pipe, socket or terminal whose other end
    // closed reports it without a write, so that a run learns it before its next send.
    bool Lost();

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize size) override;
    int sync() override;

private:
    bool Drain();

    int fd_;
    bool lineBuffered_;
    int error_ = 0;
    std::array<char, 16384> buffer_{};
};

// The buffer the program's stdout goes through; none (the default, as in tests): never lost.
void WatchOutput(OutputBuffer* buffer);
// Standard output can no longer take results (see OutputBuffer::Lost); the run stops.
bool OutputLost();
// Why, as errno, or 0.
int OutputError();

}  // namespace kelvaro::cli
