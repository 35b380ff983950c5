// motion_tour: the motion engine from C++ in one page. Finds the servos on
// the line, moves three of them to new positions in 500 ms along a
// minimum-jerk curve, then plays a pose file at 50 frames a second
// (OSTRELIO_COM3=sim:servos=1-3 for the simulated robot).
#include <cstdio>
#include <exception>
#include <memory>

#include "halvo4.hpp"
#include "halvo4_motion.hpp"
#include "ics_link_bus.hpp"

namespace motion = halvo::motion;

int main(int argc, char** argv) {
    try {
        halvo::IcsLink line;  // ics_init; the engine sends through its bus
        const std::unique_ptr<motion::ServoBus> bus = motion::link_bus(line);
        for (const motion::ServoInfo& s : motion::scan(*bus))
            std::printf("servo %d at %d\n", s.id, s.position);

        const motion::PlayResult moved =
            motion::go_to(*bus, {{1, 9000}, {2, 6000}, {3, 7500}}, 500, motion::Profile::minjerk);
        std::printf("go_to: %zu frames, servo 1 reported %d\n", moved.frames.size(),
                    moved.frames.back().reported[0]);

        if (argc > 1) {  // a pose file: refused with "FILE:LINE: what"
            motion::PlayOptions options;
            options.rate_hz = 50;
            motion::Player player;  // player.stop() from another thread ends it
            const motion::PlayResult played =
                player.play(*bus, motion::Trajectory::load(argv[1]), options);
            std::printf("%s: %zu frames, %d late\n", argv[1], played.frames.size(),
                        played.late_frames);
        }
    } catch (const std::exception& error) {  // halvo::Error, PoseError, LineError
        std::printf("motion_tour: %s\n", error.what());
        return 1;
    }
    return 0;
}
