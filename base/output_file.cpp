/*
 * Opens the files a run writes, checks what was opened, and writes and closes them, with one set
 * of helpers for Windows and one for POSIX under the same names. OutputFile::open gives up any
 * earlier file and passes the path to open_file, which reaches its truncation step after the
 * checks on the descriptor. OutputFile::write hands what is left of the text to write_some until
 * it is all taken. The object holds a descriptor and a flag saying whether to close it, and both
 * change together, since stderr is borrowed and a file is owned.
 */
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace base {
namespace {

#ifdef _WIN32

bool open_file(const std::string& path, const OutputOptions& options, int* out,
               std::string* reason) {
    // Text mode, as the files always were on Windows; not inherited.
    const int flags =
        _O_WRONLY | _O_CREAT | _O_TEXT | _O_NOINHERIT | (options.append ? _O_APPEND : 0);
    // Without _O_TRUNC an existing file keeps its content until the identity check has passed;
    // _chsize then empties it.
    const int fd = ::_open(path.c_str(), flags, _S_IREAD | _S_IWRITE);
    if (fd < 0) {
        *reason = std::strerror(errno);
        return false;
    }
    const std::optional<FileId> id = file_id(fd);
    if (options.not_this && id && *id == *options.not_this) {
        *reason = options.not_this_reason;
        ::_close(fd);
        return false;
    }
    if (!options.append && ::_chsize(fd, 0) != 0) {
        *reason = std::strerror(errno);
        ::_close(fd);
        return false;
    }
    *out = fd;
    return true;
}

bool write_some(int fd, const char* data, std::size_t n, std::size_t* written) {
    // _write returns an int, so a request is capped at 1 GiB to keep the count representable.
    // OutputFile::write comes back for the rest: 3 GiB takes at least three calls.
    const int chunk = n > 1u << 30 ? 1 << 30 : static_cast<int>(n);
    const int w = ::_write(fd, data, static_cast<unsigned>(chunk));
    if (w < 0) return false;
    *written = static_cast<std::size_t>(w);
    return true;
}

int close_fd(int fd) { return ::_close(fd); }

#else

std::string directory_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool others_may_write(const struct stat& dir) { return (dir.st_mode & (S_IWGRP | S_IWOTH)) != 0; }
bool shared_sticky(const struct stat& dir) {
    return others_may_write(dir) && (dir.st_mode & S_ISVTX) != 0;
}
bool caller_or_root(uid_t owner) { return owner == 0 || owner == ::geteuid(); }

// A link at the last component is followed only when nobody else can have
// put it there: the caller or root owns it, and its directory is writable
// by no one else (its owner is the caller or root) or sticky (where only
// the link's owner may replace it).
bool may_follow(const struct stat& link, const struct stat& dir) {
    // A root-owned directory passes with mode 0755, or with 1777 by its sticky bit; with 0777 it
    // fails, whoever owns the link.
    const bool dir_safe =
        caller_or_root(dir.st_uid) && (!others_may_write(dir) || (dir.st_mode & S_ISVTX) != 0);
    return caller_or_root(link.st_uid) && dir_safe;
}

// The directory holding the file that path ends up at.
bool stat_final_directory(const std::string& path, bool followed, struct stat* dir) {
    std::string where = path;
    // A followed link's own directory says nothing about where the target lies, so the path is
    // resolved first. realpath allocates its result when given no buffer, hence the free.
    if (followed) {
        char* resolved = ::realpath(path.c_str(), nullptr);
        if (!resolved) return false;
        where = resolved;
        std::free(resolved);
    }
    return ::stat(directory_of(where).c_str(), dir) == 0;
}

// By the time ::close runs, why is a string of its own, so a message made from errno survives
// whatever close does to errno.
bool refuse(int fd, std::string* reason, const std::string& why) {
    *reason = why;
    ::close(fd);
    return false;
}

bool open_file(const std::string& path, const OutputOptions& options, int* out,
               std::string* reason) {
    struct stat dir {};
    const bool dir_known = ::stat(directory_of(path).c_str(), &dir) == 0;
    // Non-blocking for the open only: a FIFO without a reader fails at
    // once (ENXIO) instead of waiting for one.
    const int flags =
        O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (options.append ? O_APPEND : 0);
    int fd = ::open(path.c_str(), flags | O_NOFOLLOW, 0666);
    bool followed = false;
    // A link there fails with ELOOP, or EACCES where the kernel guards
    // links in sticky directories itself.
    if (fd < 0 && (errno == ELOOP || errno == EACCES)) {
        // lstat may overwrite errno, so the open's error is kept and put back when the path is no
        // link, such as a plain file without write permission (EACCES).
        const int error = errno;
        struct stat link {};
        if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
            errno = error;
        } else {
            if (!dir_known || !may_follow(link, dir)) {
                *reason = "it is a symbolic link that another user may have put there";
                return false;
            }
            fd = ::open(path.c_str(), flags, 0666);
            followed = true;
        }
    }
    if (fd < 0) {
        *reason = errno == ENXIO ? "it is a FIFO that nobody reads" : std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) return refuse(fd, reason, std::strerror(errno));
    struct stat final_dir {};
    // For an ordinary caller root's files are refused too, unlike in may_follow: user 1000 cannot
    // write a file of root or of user 1001 in /tmp with mode 1777. Devices and FIFOs are exempt.
    if (S_ISREG(st.st_mode) && st.st_uid != ::geteuid() &&
        stat_final_directory(path, followed, &final_dir) && shared_sticky(final_dir))
        return refuse(fd, reason, "it belongs to another user, in a directory anyone can write");
    const std::optional<FileId> id = file_id(fd);
    if (options.not_this && id && *id == *options.not_this)
        return refuse(fd, reason, options.not_this_reason);
    // Other kinds are skipped because ftruncate fails on a FIFO or a terminal.
    if (!options.append && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0)
        return refuse(fd, reason, std::strerror(errno));
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    *out = fd;
    return true;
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
    // A second SIGPIPE merges with one already pending, so the two cannot be told apart
    // afterwards; the state has to be read before the write.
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
    // Unblocking comes after the signal is taken back, as a SIGPIPE still pending would be
    // delivered here. errno is restored last because the caller of OutputFile::write reads it.
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = error;
    if (w < 0) return false;
    *written = static_cast<std::size_t>(w);
    return true;
}

int close_fd(int fd) { return ::close(fd); }

#endif

}  // namespace

#ifdef _WIN32

std::optional<FileId> file_id(int fd) {
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    BY_HANDLE_FILE_INFORMATION info{};
    if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &info))
        return std::nullopt;
    // The cast comes before the shift because a 32-bit value cannot be shifted by 32; halves 1 and
    // 2 join to 0x100000002.
    return FileId{info.dwVolumeSerialNumber,
                  static_cast<unsigned long long>(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
}

std::optional<FileId> file_id(const std::string& path) {
    const int fd = ::_open(path.c_str(), _O_RDONLY | _O_NOINHERIT);
    if (fd < 0) return std::nullopt;
    const std::optional<FileId> id = file_id(fd);
    ::_close(fd);
    return id;
}

#else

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

#endif

bool OutputFile::open(const std::string& path, const OutputOptions& options, std::string* reason) {
    close();
    int fd = -1;
    if (!open_file(path, options, &fd, reason)) return false;
    fd_ = fd;
    owned_ = true;
    return true;
}

void OutputFile::use_stderr() {
    close();
    fd_ = 2;
    owned_ = false;
}

bool OutputFile::write(std::string_view text) {
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    std::size_t done = 0;
    while (done < text.size()) {
        std::size_t n = 0;
        if (!write_some(fd_, text.data() + done, text.size() - done, &n)) return false;
        // A write that takes nothing and reports no error could repeat forever, so it is turned
        // into EIO.
        if (n == 0) {
            errno = EIO;
            return false;
        }
        done += n;
    }
    return true;
}

bool OutputFile::close() {
    const int fd = fd_;
    const bool owned = owned_;
    // The members are cleared before the descriptor is closed, so a second close() or the
    // destructor cannot close that number again, even after a failure.
    fd_ = -1;
    owned_ = false;
    return fd < 0 || !owned || close_fd(fd) == 0;
}

}  // namespace base
