// Reaching the file to write one folder at a time (openat from the folder
// already reached), so that no link is followed unless nobody but the
// caller or root can have put it there, and opening it with the checks of
// output_file.h.
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "output_open.h"
#include "printable.h"

namespace base {
namespace detail {
namespace {

#ifdef O_PATH
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#else
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#endif

// As the kernel's own limit on links in one lookup.
constexpr int kMaxLinks = 40;

constexpr const char* kPlanted = "a symbolic link that another user may have put there";

bool others_may_write(const struct stat& dir) { return (dir.st_mode & (S_IWGRP | S_IWOTH)) != 0; }
bool sticky(const struct stat& dir) { return (dir.st_mode & S_ISVTX) != 0; }
bool caller_or_root(uid_t owner) { return owner == 0 || owner == ::geteuid(); }

// Nobody else can have put the link there, nor replace it: the caller or
// root owns it, and its folder is theirs and writable by no one else, or
// sticky (where only the link's owner may replace it).
bool may_follow(const struct stat& link, const struct stat& dir) {
    const bool dir_safe = caller_or_root(dir.st_uid) && (!others_may_write(dir) || sticky(dir));
    return caller_or_root(link.st_uid) && dir_safe;
}

// The names along path; "." last for a trailing slash, so that it names a
// folder.
std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t begin = 0;
    while (begin <= path.size()) {
        std::size_t end = path.find('/', begin);
        if (end == std::string::npos) end = path.size();
        if (end > begin) parts.push_back(path.substr(begin, end - begin));
        begin = end + 1;
    }
    if (!path.empty() && path.back() == '/') parts.emplace_back(".");
    return parts;
}

std::string join(const std::string& where, const std::string& name) {
    if (where.empty()) return name;
    return where.back() == '/' ? where + name : where + "/" + name;
}

const char* kind_of(const struct stat& st) {
    if (S_ISFIFO(st.st_mode)) return "a FIFO";
    if (S_ISSOCK(st.st_mode)) return "a socket";
    return "a device";
}

// The walk: the folder reached so far (held open, so nothing renamed on
// the way can move it) and the names still to go.
class Walk {
public:
    ~Walk() { drop(); }
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;
    Walk() = default;

    bool run(const std::string& path, const OutputOptions& options, Opened* out,
             std::string* reason);

private:
    void drop() {
        if (dir_ >= 0) ::close(dir_);
        dir_ = -1;
    }
    bool restart(bool absolute, std::string* reason);
    bool take_folder(int fd, const std::string& name, std::string* reason);
    bool enter(const std::string& name, std::string* reason);
    bool follow(const std::string& name, const struct stat& link, bool last, std::string* reason);
    // 1 opened, 0 a link was followed (go on walking), -1 refused.
    int open_last(const std::string& name, const OutputOptions& options, Opened* out,
                  std::string* reason);

    int dir_ = -1;
    struct stat dir_st_ {};
    std::string where_;  // the folder reached, as named, for messages
    std::deque<std::string> todo_;
    int links_ = 0;
};

bool Walk::restart(bool absolute, std::string* reason) {
    drop();
    dir_ = ::open(absolute ? "/" : ".", kFolderFlags);
    where_ = absolute ? "/" : "";
    if (dir_ < 0 || ::fstat(dir_, &dir_st_) != 0) {
        *reason = std::strerror(errno);
        return false;
    }
    return true;
}

bool Walk::take_folder(int fd, const std::string& name, std::string* reason) {
    drop();
    dir_ = fd;
    where_ = join(where_, name);
    if (::fstat(dir_, &dir_st_) != 0) {
        *reason = std::strerror(errno);
        return false;
    }
    return true;
}

bool Walk::enter(const std::string& name, std::string* reason) {
    const int fd = ::openat(dir_, name.c_str(), kFolderFlags);
    if (fd >= 0) return take_folder(fd, name, reason);
    const int error = errno;
    struct stat link {};
    if ((error == ENOTDIR || error == ELOOP) &&
        ::fstatat(dir_, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode))
        return follow(name, link, false, reason);
    *reason = std::strerror(error);
    return false;
}

// The link's target takes its place among the names to go. Its folder is
// one nobody else can change, so the link read is the link checked.
bool Walk::follow(const std::string& name, const struct stat& link, bool last,
                  std::string* reason) {
    if (!may_follow(link, dir_st_)) {
        // The file named itself, or a folder on the way to it.
        *reason = last && links_ == 0
                      ? std::string("it is ") + kPlanted
                      : "it goes through " + printable(join(where_, name)) + ", " + kPlanted;
        return false;
    }
    if (++links_ > kMaxLinks) {
        *reason = std::strerror(ELOOP);
        return false;
    }
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlinkat(dir_, name.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) {
        *reason = std::strerror(n == 0 ? ENOENT : n < 0 ? errno : ENAMETOOLONG);
        return false;
    }
    target.resize(static_cast<std::size_t>(n));
    const std::vector<std::string> parts = components(target);
    todo_.insert(todo_.begin(), parts.begin(), parts.end());
    return target[0] != '/' || restart(true, reason);
}

int Walk::open_last(const std::string& name, const OutputOptions& options, Opened* out,
                    std::string* reason) {
    // Non-blocking: a FIFO without a reader fails at once (ENXIO) instead
    // of waiting for one.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW |
                      (options.append ? O_APPEND : 0) | (options.create_new ? O_EXCL : 0);
    const int fd = ::openat(dir_, name.c_str(), flags, options.private_to_owner ? 0600 : 0666);
    if (fd < 0) {
        const int error = errno;
        struct stat st {};
        const bool known = ::fstatat(dir_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        if ((error == ELOOP || error == EACCES) && known && S_ISLNK(st.st_mode))
            return follow(name, st, true, reason) ? 0 : -1;
        if (error == ENXIO && known && !S_ISFIFO(st.st_mode))
            *reason = std::string("it is ") + kind_of(st);
        else *reason = error == ENXIO ? "it is a FIFO that nobody reads" : std::strerror(error);
        return -1;
    }
    const auto refuse = [fd, reason](std::string why) {
        *reason = std::move(why);
        ::close(fd);
        return -1;
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0) return refuse(std::strerror(errno));
    const bool regular = S_ISREG(st.st_mode);
    if (regular && st.st_uid != ::geteuid() && others_may_write(dir_st_) && sticky(dir_st_))
        return refuse("it belongs to another user, in a directory anyone can write");
    // What is written to another user's FIFO or device goes to them.
    if (!regular && !caller_or_root(st.st_uid))
        return refuse(std::string("it is ") + kind_of(st) + " that belongs to another user");
    if (options.not_this && file_id(fd) == options.not_this) return refuse(options.not_this_reason);
    // A replay holds the trace it serves with a shared lock.
    if (regular) {
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
            return refuse(
                "another process is reading it (a trace being replayed); write to "
                "another file");
        ::flock(fd, LOCK_UN);
    }
    if (!options.append && regular && ::ftruncate(fd, 0) != 0) return refuse(std::strerror(errno));
    if (regular) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    out->fd = fd;
    out->never_wait = !regular;
    return 1;
}

bool Walk::run(const std::string& path, const OutputOptions& options, Opened* out,
               std::string* reason) {
    if (path.empty()) {
        *reason = std::strerror(ENOENT);
        return false;
    }
    if (!restart(path[0] == '/', reason)) return false;
    const std::vector<std::string> parts = components(path);
    todo_.assign(parts.begin(), parts.end());
    while (!todo_.empty()) {
        const std::string name = todo_.front();
        todo_.pop_front();
        if (!todo_.empty()) {
            if (name != "." && !enter(name, reason)) return false;
            continue;
        }
        if (name == "." || name == "..") {
            *reason = std::strerror(EISDIR);
            return false;
        }
        const int opened = open_last(name, options, out, reason);
        if (opened != 0) return opened > 0;
    }
    *reason = std::strerror(ENOENT);
    return false;
}

}  // namespace

bool open_output(const std::string& path, const OutputOptions& options, Opened* out,
                 std::string* reason) {
    Walk walk;
    return walk.run(path, options, out, reason);
}

// One write() with SIGPIPE held off for this thread: a reader that went
// away gives EPIPE, and the signal the kernel queued for it is taken back,
// unless one was pending before (that one is the program's).
bool write_some(int fd, const char* data, std::size_t n, std::size_t* written) {
    sigset_t pipe_only;
    sigset_t before;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, &before);
    sigset_t pending;
    sigpending(&pending);
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    ssize_t w;
    do {
        w = ::write(fd, data, n);
    } while (w < 0 && errno == EINTR);
    const int error = errno;
    if (w < 0 && error == EPIPE && !was_pending) {
        const timespec none{};
        sigtimedwait(&pipe_only, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = error;
    if (w < 0) return false;
    *written = static_cast<std::size_t>(w);
    return true;
}

bool wait_writable(int fd, int ms) {
    pollfd p{fd, POLLOUT, 0};
    int r;
    do {
        r = ::poll(&p, 1, ms);
    } while (r < 0 && errno == EINTR);
    return r > 0 && (p.revents & POLLOUT) != 0;
}

int close_fd(int fd) { return ::close(fd); }

}  // namespace detail

std::optional<FileId> file_id(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return FileId{static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino)};
}

std::optional<FileId> file_id(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileId{static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino)};
}

}  // namespace base
