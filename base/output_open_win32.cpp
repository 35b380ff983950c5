// Opening the file to write on Windows: a link or junction (a reparse
// point) anywhere on the way is refused rather than followed, and the file
// itself is opened without following one. The folders are checked by name
// before the open, so a junction made in between is not caught; only the
// file itself is checked on the handle.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "output_open.h"
#include "printable.h"

namespace base {
namespace detail {
namespace {

constexpr const char* kReparse = "a link or junction, which is not followed";

bool is_separator(char c) { return c == '\\' || c == '/'; }

// The first folder on the way to full (an absolute path) that is a
// reparse point, or "" when there is none.
std::string reparse_folder(const std::string& full) {
    // Past the root: "C:\", or "\\server\share\".
    std::size_t at = 0;
    if (full.size() >= 2 && is_separator(full[0]) && is_separator(full[1])) {
        int separators = 0;
        for (at = 2; at < full.size() && separators < 2; ++at) separators += is_separator(full[at]);
    } else {
        at = full.find_first_of("\\/");
        at = at == std::string::npos ? full.size() : at + 1;
    }
    for (; at < full.size(); ++at) {
        if (!is_separator(full[at])) continue;
        std::string folder = full.substr(0, at);
        const DWORD attributes = GetFileAttributesA(folder.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) return "";  // the open says why
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return folder;
    }
    return "";
}

int errno_of(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: return ENOENT;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return EEXIST;
        case ERROR_DISK_FULL: return ENOSPC;
        default: return EACCES;
    }
}

// The identity of the file path names, opened for nothing but that.
std::optional<FileId> id_of(const std::string& path) {
    const HANDLE h =
        CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    if (!known) return std::nullopt;
    return FileId{info.dwVolumeSerialNumber,
                  static_cast<unsigned long long>(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
}

}  // namespace

bool open_output(const std::string& path, const OutputOptions& options, Opened* out,
                 std::string* reason) {
    char full[MAX_PATH * 4];
    const DWORD length = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    if (path.empty() || length == 0 || length >= sizeof full) {
        *reason = std::strerror(path.empty() ? ENOENT : ENAMETOOLONG);
        return false;
    }
    const std::string folder = reparse_folder(full);
    if (!folder.empty()) {
        *reason = "it goes through " + printable(folder) + ", " + kReparse;
        return false;
    }
    const HANDLE h = CreateFileA(path.c_str(), options.append ? FILE_APPEND_DATA : GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 options.create_new ? CREATE_NEW : OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_SHARING_VIOLATION) {
            // A replay holds its trace open without letting anyone write it.
            const std::optional<FileId> id = id_of(path);
            *reason = options.not_this && id == options.not_this
                          ? options.not_this_reason
                          : "another process is reading it (a trace being replayed); write to "
                            "another file";
        } else {
            *reason = std::strerror(errno_of(error));
        }
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info)) {
        *reason = std::strerror(errno_of(GetLastError()));
        CloseHandle(h);
        return false;
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        *reason = std::string("it is ") + kReparse;
        CloseHandle(h);
        return false;
    }
    // Text mode, as the traces always were on Windows; data byte for byte.
    const int mode = options.exact_bytes ? _O_BINARY : _O_TEXT;
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h),
                                     _O_WRONLY | mode | (options.append ? _O_APPEND : 0));
    if (fd < 0) {
        *reason = std::strerror(errno);
        CloseHandle(h);
        return false;
    }
    const std::optional<FileId> id = file_id(fd);
    if (options.not_this && id == options.not_this) {
        *reason = options.not_this_reason;
        ::_close(fd);
        return false;
    }
    if (!options.append && ::_chsize(fd, 0) != 0) {
        *reason = std::strerror(errno);
        ::_close(fd);
        return false;
    }
    if (options.append) ::_lseeki64(fd, 0, SEEK_END);
    out->fd = fd;
    out->never_wait = false;
    return true;
}

bool write_some(int fd, const char* data, std::size_t n, std::size_t* written) {
    const int chunk = n > 1u << 30 ? 1 << 30 : static_cast<int>(n);
    const int w = ::_write(fd, data, static_cast<unsigned>(chunk));
    if (w < 0) return false;
    *written = static_cast<std::size_t>(w);
    return true;
}

// Writes on Windows wait (its files here are regular ones); nothing is held.
bool wait_writable(int, int) { return false; }

int close_fd(int fd) { return ::_close(fd); }

}  // namespace detail

std::optional<FileId> file_id(int fd) {
    // The C runtime hands the descriptor's handle over as an integer.
    const auto handle =
        reinterpret_cast<HANDLE>(::_get_osfhandle(fd));  // NOLINT(performance-no-int-to-ptr)
    BY_HANDLE_FILE_INFORMATION info{};
    if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &info))
        return std::nullopt;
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

}  // namespace base
