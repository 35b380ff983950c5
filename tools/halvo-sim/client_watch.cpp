/*
 * Turns inotify close events on one path into a yes-or-no answer: start opens the descriptor,
 * saw_close empties it.
 */
#include "client_watch.h"

#include <unistd.h>
#ifdef __linux__
#include <sys/inotify.h>
#endif

namespace halvo_sim {

ClientWatch::~ClientWatch() {
    if (fd_ >= 0) close(fd_);
}

#ifdef __linux__

bool ClientWatch::start(const std::string& path) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return false;
    if (inotify_add_watch(fd_, path.c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) >= 0) return true;
    // With fd_ back at -1, the destructor cannot close this number again.
    close(fd_);
    fd_ = -1;
    return false;
}

bool ClientWatch::saw_close() {
    // Only closes are watched; a queue overflow may have hidden one.
    alignas(inotify_event) char events[4096];
    // Reads until the non-blocking descriptor has nothing left, so it stops polling readable;
    // several closes count as one.
    bool seen = false;
    while (fd_ >= 0 && read(fd_, events, sizeof events) > 0) seen = true;
    return seen;
}

#else

bool ClientWatch::start(const std::string&) { return false; }
bool ClientWatch::saw_close() { return false; }

#endif

}  // namespace halvo_sim
