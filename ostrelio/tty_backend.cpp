// POSIX serial device backend: filled in by its own change.
#include <cstdio>

#include "backend.h"

namespace ostrelio {

std::unique_ptr<Backend> open_tty(const std::string& path) {
    std::fprintf(stderr, "ostrelio: %s: serial devices are not supported yet\n", path.c_str());
    return nullptr;
}

}  // namespace ostrelio
