/*
 * Opens a file for writing as a stdio stream, with close-on-exec requested in the open itself so
 * that no other thread's child can inherit it in between.
 */
#include "output_file.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace sim {

std::FILE* open_output_file(const std::string& path, bool append) {
#ifdef _WIN32
    // "N": the handle is not inherited by child processes.
    return std::fopen(path.c_str(), append ? "aN" : "wN");
#else
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    const int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, append ? "a" : "w");
    if (!file) {
        // close() may overwrite errno, and the caller needs fdopen's reason.
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return file;
#endif
}

}  // namespace sim
