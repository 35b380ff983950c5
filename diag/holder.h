// Who holds a serial port, found without opening it.
#ifndef HALVO_DIAG_HOLDER_H
#define HALVO_DIAG_HOLDER_H

#include <string>

namespace halvo::diag_core {

// "pid 4242 (halvo)" for the process that holds path's lock, "" when
// nobody is known to hold it. Linux reads /proc/locks (the flock the
// board layer and most serial programs take), the UUCP lock files in
// /var/lock and /run/lock, and the open files of the processes it may
// see (a port a terminal program or ser2net has open without a lock; for
// a pseudo-terminal, any but the process that serves its master);
// elsewhere the open itself is the only test.
std::string holder_of(const std::string& path);

}  // namespace halvo::diag_core

#endif
