// Pseudo-terminals by their device numbers: the Unix98 pty slaves.
#include "serial/pty.h"

#ifdef __linux__
#include <sys/sysmacros.h>
#endif

namespace ostrelio::serial {

long pty_number(const struct stat& st) {
#ifdef __linux__
    constexpr unsigned kPtySlaveMajorFirst = 136;  // Unix98 pty slaves: 136 to 143
    constexpr unsigned kPtySlaveMajorLast = 143;
    constexpr long kMinorsPerMajor = 256;
    // st_rdev is the device the node stands for; st_dev would name the file system that holds it.
    const unsigned m = major(st.st_rdev);
    if (!S_ISCHR(st.st_mode) || m < kPtySlaveMajorFirst || m > kPtySlaveMajorLast) return -1;
    // Each major covers 256 terminals: major 137, minor 5 is (137 - 136) * 256 + 5 = 261.
    return static_cast<long>(m - kPtySlaveMajorFirst) * kMinorsPerMajor +
           static_cast<long>(minor(st.st_rdev));
#else
    (void)st;
    return -1;
#endif
}

bool is_pseudo_terminal(int fd) {
    struct stat st {};
    // A descriptor whose status cannot be read counts as no pseudo-terminal.
    return fstat(fd, &st) == 0 && pty_number(st) >= 0;
}

}  // namespace ostrelio::serial
