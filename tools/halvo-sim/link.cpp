#include "link.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <optional>

#include "printable.h"

namespace halvo_sim {
namespace {

constexpr char kPtsDir[] = "/dev/pts/";
constexpr int kMaxLinksFollowed = 40;  // as the kernel's own limit
// How long a pty whose simulator has just died may take to go.
constexpr int kReleaseWaitMs = 500;

bool caller_or_root(uid_t owner) { return owner == 0 || owner == geteuid(); }
bool others_may_write(const struct stat& st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }
bool sticky(const struct stat& st) { return (st.st_mode & S_ISVTX) != 0; }

// Nobody but the caller and root can change what the directory holds, or
// only their own entries in it (sticky).
bool trusted_directory(int fd, bool* shared, std::string* why) {
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        *why = std::strerror(errno);
        return false;
    }
    if (!caller_or_root(st.st_uid)) {
        *why = "it belongs to another user, who could swap what is in it";
        return false;
    }
    if (others_may_write(st) && !sticky(st)) {
        *why = "others can write to it and swap what is in it";
        return false;
    }
    *shared = others_may_write(st);
    return true;
}

std::deque<std::string> components(const std::string& path) {
    std::deque<std::string> parts;
    std::size_t i = 0;
    while (i < path.size()) {
        const std::size_t slash = path.find('/', i);
        const std::size_t end = slash == std::string::npos ? path.size() : slash;
        const std::string part = path.substr(i, end - i);
        if (!part.empty() && part != ".") parts.push_back(part);
        i = end + 1;
    }
    return parts;
}

std::string read_link_at(int dir_fd, const std::string& name) {
    char target[4096];
    const ssize_t n = readlinkat(dir_fd, name.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

// Opens the directory that holds path's last component, walking from the
// root (or the working directory) one component at a time without
// following a link that anyone but the caller or root made, and checking
// each directory on the descriptor itself. -1 with *why set.
int open_parent(const std::string& path, std::string* name, bool* shared, std::string* why) {
    std::deque<std::string> todo = components(path);
    if (todo.empty() || todo.back() == ".." || path.back() == '/') {
        *why = "not a name for a link";
        return -1;
    }
    *name = todo.back();
    todo.pop_back();
    int fd = open(path[0] == '/' ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int links = 0;
    while (fd >= 0) {
        if (!trusted_directory(fd, shared, why)) break;
        if (todo.empty()) return fd;
        const std::string part = todo.front();
        todo.pop_front();
        struct stat st {};
        if (fstatat(fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
            if (!caller_or_root(st.st_uid)) {
                *why = base::printable(part) + " is a symbolic link another user made";
                break;
            }
            const std::string target = read_link_at(fd, part);
            if (target.empty() || ++links > kMaxLinksFollowed) {
                *why = std::strerror(target.empty() ? errno : ELOOP);
                break;
            }
            std::deque<std::string> more = components(target);
            todo.insert(todo.begin(), more.begin(), more.end());
            if (target[0] == '/') {
                close(fd);
                fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            }
            continue;
        }
        const int next = openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(fd);
        fd = next;
    }
    if (fd < 0) {
        *why = std::strerror(errno);
        return -1;
    }
    close(fd);
    return -1;
}

bool is_pts_name(const std::string& target) {
    const std::size_t prefix = sizeof kPtsDir - 1;
    return target.size() > prefix && target.compare(0, prefix, kPtsDir) == 0 &&
           target.find_first_not_of("0123456789", prefix) == std::string::npos;
}

bool later(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// A leftover link: into /dev/pts, and the pty it was made for is gone, so
// the simulator that made it has ended (a pty is freed with its master).
// Its number may already be another pty's: ours (we hold it, so the old
// one is gone), or one that another user opened, or one set up since the
// link was made (a pty's inode changes only when it is set up). The clock
// of those times ticks every few ms, so a number taken again at once can
// carry the link's very time: a simulator's own link is always later than
// its pty (Link::make waits for the tick), so that one is another's too.
bool is_stale(const struct stat& link, const std::string& target, const std::string& ours) {
    if (!is_pts_name(target)) return false;
    if (target == ours) return true;
    struct stat pty {};
    if (stat(target.c_str(), &pty) != 0) return errno == ENOENT;
    return pty.st_uid != link.st_uid || !later(link.st_ctim, pty.st_ctim);
}

// Touches the link until its time is later than its pty's, so that a pty
// set up at its number afterwards is never taken for it (a tick, a few ms).
// False when the clock did not move within a second.
bool stamp_after(int dir_fd, const std::string& name, const std::string& target) {
    constexpr int kTries = 1000;
    for (int i = 0; i < kTries; ++i) {
        struct stat link {};
        struct stat pty {};
        if (fstatat(dir_fd, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0 ||
            stat(target.c_str(), &pty) != 0)
            return false;
        if (later(link.st_ctim, pty.st_ctim)) return true;
        usleep(1000);
        if (utimensat(dir_fd, name.c_str(), nullptr, AT_SYMLINK_NOFOLLOW) != 0) return false;
    }
    errno = ETIMEDOUT;
    return false;
}

// The kernel takes a pty down a moment after its last descriptor closed
// (its release runs as deferred work, later still on a busy host), so
// right after its simulator was killed the old pty may still be there. A
// link to a pty that looks like the one it was made for is given a bounded
// time for that: true once the pty is gone or its number is another's.
bool released_within_bound(const struct stat& link, const std::string& target,
                           const std::string& ours) {
    struct stat first {};
    if (stat(target.c_str(), &first) != 0) return errno == ENOENT;
    for (int waited = 0; waited < kReleaseWaitMs; ++waited) {
        const struct timespec ms { 0, 1000000 };
        nanosleep(&ms, nullptr);
        struct stat now {};
        if (stat(target.c_str(), &now) != 0) return errno == ENOENT;
        if (now.st_ino != first.st_ino || is_stale(link, target, ours)) return true;
    }
    return false;
}

}  // namespace

Link::~Link() {
    if (dir_fd_ >= 0) close(dir_fd_);
}

bool Link::make(const std::string& path, const std::string& target, std::string* error) {
    const std::string shown = base::printable(path);
    std::string why;
    dir_fd_ = open_parent(path, &name_, &shared_dir_, &why);
    if (dir_fd_ < 0) {
        *error = "cannot link " + shown + ": its directory is refused: " + why;
        return false;
    }
    target_ = target;
    // Made under a name of its own and moved into place once its time is
    // later than its pty's: no other simulator ever sees it earlier.
    const std::string fresh = "." + name_ + ".halvo-sim-" + std::to_string(getpid());
    if (symlinkat(target.c_str(), dir_fd_, fresh.c_str()) != 0) {
        *error = "cannot link " + shown + ": " + std::strerror(errno);
        return false;
    }
    if (!stamp_after(dir_fd_, fresh, target)) {
        *error =
            "cannot link " + shown + ": its time stays that of its pty: " + std::strerror(errno);
        unlinkat(dir_fd_, fresh.c_str(), 0);
        return false;
    }
    if (renameat2(dir_fd_, fresh.c_str(), dir_fd_, name_.c_str(), RENAME_NOREPLACE) == 0) {
        made_ = true;
        return true;
    }
    const int first_error = errno;
    struct stat st {};
    const bool is_link = first_error == EEXIST &&
                         fstatat(dir_fd_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                         S_ISLNK(st.st_mode);
    const std::string old = is_link ? read_link_at(dir_fd_, name_) : std::string();
    // In a shared directory only the caller's own leftover is taken.
    const bool ours_to_take = !shared_dir_ || st.st_uid == geteuid();
    if (is_link && ours_to_take &&
        (is_stale(st, old, target) ||
         (is_pts_name(old) && released_within_bound(st, old, target)))) {
        if (renameat(dir_fd_, fresh.c_str(), dir_fd_, name_.c_str()) == 0) {
            made_ = true;
            return true;
        }
        *error = "cannot replace the stale link " + shown + ": " + std::strerror(errno);
        unlinkat(dir_fd_, fresh.c_str(), 0);
        return false;
    }
    unlinkat(dir_fd_, fresh.c_str(), 0);
    *error = "cannot link " + shown + ": " + std::strerror(first_error);
    if (first_error == EEXIST) {
        *error += is_link && is_pts_name(old) && ours_to_take
                      ? " (it links to " + base::printable(old) + ", which is still open)"
                      : " (not a link this simulator would replace)";
    }
    return false;
}

void Link::remove() {
    if (!made_) return;
    made_ = false;
    struct stat st {};
    if (fstatat(dir_fd_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) &&
        st.st_uid == geteuid() && read_link_at(dir_fd_, name_) == target_)
        unlinkat(dir_fd_, name_.c_str(), 0);
}

}  // namespace halvo_sim
