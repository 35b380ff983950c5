// `halvo fleet` where the build has no libmosquitto (the Windows build).
#include <cstdio>
#include <cstring>

#include "fleet_commands.h"

namespace halvo_cli {

int run_fleet_command(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "fleet") != 0) return -1;
    std::fprintf(stderr,
                 "halvo fleet: not in this build: it needs libmosquitto, which this "
                 "platform's build does not have (see docs/fleet.md)\n");
    return 2;
}

void print_fleet_summary() {}

}  // namespace halvo_cli
