/*
 * A streambuf that collects text in a fixed 16384-byte array and writes it to a descriptor with
 * write(2), keeping the errno of the first failure in error_. Once error_ is set, every later put
 * reports failure and nothing more is written. overflow and xsputn fill the array and drain it
 * when it is full, or on a newline when line buffered; sync drains on a flush. WatchOutput stores
 * one buffer in a file-scope pointer, so OutputLost and OutputError can be asked without holding
 * the stream.
 */
#include "StandardOutput.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kelvaro::cli {
namespace {

// Null until WatchOutput is called; while null, OutputLost is false and OutputError is 0.
OutputBuffer* watched = nullptr;

}  // namespace

OutputBuffer::OutputBuffer(int fd, bool lineBuffered) : fd_(fd), lineBuffered_(lineBuffered) {
    setp(buffer_.data(), buffer_.data() + buffer_.size());
}

// Text still buffered at exit is written here; a failure at this point is only kept in error_.
OutputBuffer::~OutputBuffer() { Drain(); }

bool OutputBuffer::Drain() {
    const char* at = pbase();
    std::size_t left = static_cast<std::size_t>(pptr() - pbase());
    // Handles partial writes: for 100 bytes where write returns 60, `at` moves on 60 and the
    // remaining 40 are retried.
    while (left > 0 && error_ == 0) {
        const ssize_t written = ::write(fd_, at, left);
        if (written < 0) {
            // The program's handlers do not restart calls: an interrupt lands here, not in the
            // text.
            if (errno == EINTR) continue;
            error_ = errno;
            break;
        }
        at += written;
        left -= static_cast<std::size_t>(written);
    }
    // The put area is reset even after a failure, so unwritten text is dropped and the buffer does
    // not stay full.
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return error_ == 0;
}

bool OutputBuffer::Lost() {
    if (error_ != 0) return true;
    // A write end whose reader closed polls as an error (a pipe) or a hang-up (a socket, a
    // terminal); a file never does.
    pollfd end{fd_, 0, 0};
    if (::poll(&end, 1, 0) == 1 && (end.revents & (POLLERR | POLLHUP)) != 0) {
        // EPIPE for an error and EIO for a hang-up, so OutputError gives a cause even though no
        // write failed.
        error_ = (end.revents & POLLERR) != 0 ? EPIPE : EIO;
        setp(buffer_.data(), buffer_.data() + buffer_.size());
    }
    return error_ != 0;
}

OutputBuffer::int_type OutputBuffer::overflow(int_type c) {
    if (error_ != 0) return traits_type::eof();
    if (!Drain()) return traits_type::eof();
    // An eof argument only asks for a flush; not_eof signals that the flush succeeded.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    if (lineBuffered_ && traits_type::to_char_type(c) == '\n' && !Drain())
        return traits_type::eof();
    return c;
}

std::streamsize OutputBuffer::xsputn(const char* text, std::streamsize size) {
    if (error_ != 0) return 0;
    std::streamsize done = 0;
    while (done < size) {
        // Drain empties the put area, so after it there is room again; on failure the count copied
        // so far is returned.
        if (pptr() == epptr() && !Drain()) return done;
        const std::streamsize room = epptr() - pptr();
        const std::streamsize part = std::min(room, size - done);
        std::memcpy(pptr(), text + done, static_cast<std::size_t>(part));
        pbump(static_cast<int>(part));
        done += part;
    }
    // Scans the whole text just added and drains once after copying, not at each newline.
    if (lineBuffered_ && std::memchr(text, '\n', static_cast<std::size_t>(size)) != nullptr &&
        !Drain())
        return 0;
    return done;
}

int OutputBuffer::sync() { return Drain() ? 0 : -1; }

void WatchOutput(OutputBuffer* buffer) { watched = buffer; }

bool OutputLost() { return watched != nullptr && watched->Lost(); }

int OutputError() { return watched != nullptr ? watched->Error() : 0; }

}  // namespace kelvaro::cli
