// The writes of OutputFile: whole texts, and for a FIFO or device a bounded
// hold of what its reader has not taken yet, so a slow reader never stops
// the writer. Opening is in output_open_posix.cpp / output_open_win32.cpp.
#include "output_file.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include "output_open.h"

namespace base {

// Sends text to one descriptor, in order, through a buffer shared by writing and closing. A write
// first offers the bytes held from earlier calls, then the new text, and stores what is left over.
// Closing drains that buffer against a deadline before it resets the state. Failures are recorded
// as a phrase for error(), and opening or switching to stderr closes the previous target first.
bool OutputFile::open(const std::string& path, const OutputOptions& options, std::string* reason) {
    close();
    detail::Opened opened;
    if (!detail::open_output(path, options, &opened, reason)) return false;
    fd_ = opened.fd;
    owned_ = true;
    never_wait_ = opened.never_wait;
    error_.clear();
    return true;
}

void OutputFile::use_stderr() {
    close();
    fd_ = 2;
    owned_ = false;
    never_wait_ = false;
    error_.clear();
}

bool OutputFile::fail(std::string why) {
    error_ = std::move(why);
    return false;
}

// Hands the reader what it will take now; false on an error other than a
// full pipe.
bool OutputFile::flush_unwritten() {
    std::size_t done = 0;
    while (done < unwritten_.size()) {
        std::size_t n = 0;
        if (!detail::write_some(fd_, unwritten_.data() + done, unwritten_.size() - done, &n)) {
            if (errno != EAGAIN && errno != EWOULDBLOCK) return fail(std::strerror(errno));
            break;
        }
        if (n == 0) return fail(std::strerror(EIO));
        done += n;
    }
    // Only the accepted prefix goes: with 100 bytes held and 60 taken before the pipe fills, 40
    // stay and the result is still true.
    unwritten_.erase(0, done);
    return true;
}

bool OutputFile::write(std::string_view text) {
    if (fd_ < 0) {
        errno = EBADF;
        return fail(std::strerror(EBADF));
    }
    if (!unwritten_.empty() && !flush_unwritten()) return false;
    std::size_t done = 0;
    // Skipped while older bytes are still held, so new text cannot overtake them.
    while (unwritten_.empty() && done < text.size()) {
        std::size_t n = 0;
        if (!detail::write_some(fd_, text.data() + done, text.size() - done, &n)) {
            if (never_wait_ && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            return fail(std::strerror(errno));
        }
        if (n == 0) {
            errno = EIO;
            return fail(std::strerror(EIO));
        }
        done += n;
    }
    const std::string_view rest = text.substr(done);
    if (rest.empty()) return true;
    // The limit covers old and new bytes together: with 1,000,000 held, 48,576 more just fit and
    // one byte more fails.
    if (unwritten_.size() + rest.size() > kMaxUnwritten) {
        errno = ENOBUFS;
        return fail("its reader is not keeping up (" + std::to_string(kMaxUnwritten >> 20) +
                    " MiB unwritten)");
    }
    unwritten_.append(rest);
    return true;
}

bool OutputFile::close() {
    const int fd = fd_;
    const bool owned = owned_;
    bool ok = true;
    if (fd >= 0 && !unwritten_.empty()) {
        using Clock = std::chrono::steady_clock;
        // One deadline for the whole drain; partial progress does not extend it.
        const Clock::time_point end = Clock::now() + std::chrono::milliseconds(kCloseWaitMs);
        while (ok && !unwritten_.empty()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            // Leaves ok true; the check after the loop turns leftover bytes into a failure.
            if (left <= 0 || !detail::wait_writable(fd, static_cast<int>(left))) break;
            ok = flush_unwritten();
        }
        if (ok && !unwritten_.empty()) {
            ok = fail("its reader did not take the last " + std::to_string(unwritten_.size()) +
                      " bytes");
            errno = EAGAIN;
        }
    }
    // Reset even after a failure, so a second close finds nothing to do.
    unwritten_.clear();
    fd_ = -1;
    owned_ = false;
    never_wait_ = false;
    // The descriptor is closed even when the drain failed, but the first error is kept.
    if (fd >= 0 && owned && detail::close_fd(fd) != 0 && ok) ok = fail(std::strerror(errno));
    return ok;
}

}  // namespace base
