/*
 * Plays the far end of a serial line on a background thread: what the slave side writes is
 * recorded, then echoed, answered or met with a hang-up, as the mode says. The loop in run() hands
 * bytes to put() for the echo and to serve() for replies. hang_up() wakes that loop through a pipe
 * and joins it before closing the master, which the thread may already have closed itself. The
 * record is shared under a mutex; the bytes kept for matching requests belong to the thread alone.
 */
#include "pty_peer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace pty_test {
namespace {

bool ends_with(const std::vector<unsigned char>& bytes, const std::vector<unsigned char>& tail) {
    // The size check comes first, or the subtraction would step before the start of bytes.
    return bytes.size() >= tail.size() &&
           std::equal(tail.begin(), tail.end(), bytes.end() - static_cast<long>(tail.size()));
}

void write_all(int fd, const unsigned char* data, std::size_t n) {
    while (n > 0) {
        const ssize_t w = write(fd, data, n);
        if (w <= 0) return;  // the slave side went away; the test will tell
        data += w;
        n -= static_cast<std::size_t>(w);
    }
}

}  // namespace

PtyPeer::PtyPeer() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 || !ptsname(master_) ||
        pipe2(stop_pipe_, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "cannot open a pseudo-terminal pair";
        // Puts master_ back to -1, so ok() reports the failure.
        close_master();
        return;
    }
    slave_path_ = ptsname(master_);
}

PtyPeer::~PtyPeer() {
    hang_up();
    for (int fd : stop_pipe_) {
        if (fd >= 0) close(fd);
    }
}

// Call it once per run: assigning over a thread that is still joinable ends the program.
void PtyPeer::start() { thread_ = std::thread(&PtyPeer::run, this); }

// Can be called again, as the destructor does: by then the thread is joined and master_ is -1.
void PtyPeer::hang_up() {
    if (thread_.joinable()) {
        const char stop = 1;
        (void)!write(stop_pipe_[1], &stop, 1);
        // The thread polls and reads master_, so the close has to wait for it.
        thread_.join();
    }
    close_master();
}

std::vector<unsigned char> PtyPeer::received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

void PtyPeer::close_master() {
    if (master_ >= 0) close(master_);
    master_ = -1;
}

void PtyPeer::run() {
    for (;;) {
        pollfd fds[2] = {{master_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        if (poll(fds, 2, 1000) < 0 || fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) {
            // No slave open (between close and reopen): the master reports
            // a hang-up until someone opens it again.
            if (fds[0].revents) poll(nullptr, 0, 1);
            continue;
        }
        unsigned char buf[256];
        const ssize_t n = read(master_, buf, sizeof buf);
        if (n <= 0) continue;
        {
            // Recorded before the echo goes out, so a caller that has its echo finds the request
            // in received(). The lock is gone before any slow write.
            std::lock_guard<std::mutex> lock(mutex_);
            received_.insert(received_.end(), buf, buf + n);
        }
        const PeerMode mode = mode_;
        if (mode == PeerMode::Silent) continue;
        if (mode == PeerMode::HangUpBeforeEcho) {
            close_master();
            return;
        }
        put(buf, static_cast<std::size_t>(n));
        if (mode == PeerMode::HangUpAfterEcho) {
            // Give the library time to take the echo before the hang-up
            // discards what the slave has not read.
            poll(nullptr, 0, 50);
            close_master();
            return;
        }
        if (mode == PeerMode::Answer || mode == PeerMode::Trickle)
            serve(buf, static_cast<std::size_t>(n));
    }
}

// As the line delivers: at once, or byte by byte as a slow adapter does.
void PtyPeer::put(const unsigned char* data, std::size_t n) {
    if (mode_ != PeerMode::Trickle) {
        write_all(master_, data, n);
        return;
    }
    // An acknowledge of four bytes takes about 8 ms this way.
    for (std::size_t i = 0; i < n; ++i) {
        write_all(master_, data + i, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// A request may arrive in pieces, say 4 bytes and then 6, so the bytes are gathered and compared
// at their end; stray bytes in front do no harm.
void PtyPeer::serve(const unsigned char* data, std::size_t n) {
    pending_.insert(pending_.end(), data, data + n);
    for (const auto& [request, reply] :
         {std::pair{&kAckRequest, &kAckReply}, std::pair{&kOptionsRequest, &kOptionsReply}}) {
        if (ends_with(pending_, *request)) {
            put(reply->data(), reply->size());
            pending_.clear();
            return;
        }
    }
    if (pending_.size() > 64) pending_.clear();  // no known request in there
}

}  // namespace pty_test
