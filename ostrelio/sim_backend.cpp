// In-process simulated robot backend: filled in by its own change.
#include <cstdio>

#include "backend.h"

namespace ostrelio {

std::unique_ptr<Backend> open_sim(const std::string&) {
    std::fprintf(stderr, "ostrelio: the simulated robot is not built yet\n");
    return nullptr;
}

}  // namespace ostrelio
