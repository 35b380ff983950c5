// Pseudo-terminals by their device numbers: the Unix98 pty slaves.
#include <sys/stat.h>

#include "serial/pty.h"
#ifdef __linux__
#include <sys/sysmacros.h>
#endif

namespace ostrelio::serial {

bool is_pseudo_terminal(int fd) {
#ifdef __linux__
    constexpr unsigned kPtySlaveMajorFirst = 136;  // Unix98 pty slaves: 136 to 143
    constexpr unsigned kPtySlaveMajorLast = 143;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    const unsigned m = major(st.st_rdev);
    return m >= kPtySlaveMajorFirst && m <= kPtySlaveMajorLast;
#else
    (void)fd;
    return false;
#endif
}

}  // namespace ostrelio::serial
