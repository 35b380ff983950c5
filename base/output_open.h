// The platform half of OutputFile: reaching and opening the file safely,
// and the raw writes. Not for use outside base/.
#ifndef HALVO_BASE_OUTPUT_OPEN_H
#define HALVO_BASE_OUTPUT_OPEN_H

#include <cstddef>
#include <string>

#include "output_file.h"

namespace base::detail {

struct Opened {
    int fd = -1;
    bool never_wait = false;  // a FIFO or device, left non-blocking
};

// False with *reason set when path is refused or cannot be opened.
bool open_output(const std::string& path, const OutputOptions& options, Opened* out,
                 std::string* reason);

// One write; false with errno set (EAGAIN when a non-blocking file is full).
bool write_some(int fd, const char* data, std::size_t n, std::size_t* written);
// Waits up to ms for fd to take more; false when it did not.
bool wait_writable(int fd, int ms);
int close_fd(int fd);

}  // namespace base::detail

#endif
