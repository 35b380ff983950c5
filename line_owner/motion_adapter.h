// The two things the console asks of the motion engine: which servos answer
// (the scan) and moving one servo to a position in a given time (goto).
// Every call site goes through here: the rest of the console needs no
// header of the engine.
#ifndef HALVO_CONSOLE_MOTION_ADAPTER_H
#define HALVO_CONSOLE_MOTION_ADAPTER_H

#include <vector>

#include "halvo4.hpp"
#include "halvo4_wire.h"

namespace console::motion {

// The positions a goto may ask for: the servos' working range.
constexpr int kMinPosition = HALVO_POSITION_MIN;
constexpr int kMaxPosition = HALVO_POSITION_MAX;

struct ServoReading {
    int id;
    int position;  // -1: the reading did not come whole
    int stretch;
    int speed;
    int current;
};

// The servos 0-31 that answer, ascending; each is held where it stands.
// Throws std::runtime_error with the link's message when the line fails.
std::vector<ServoReading> scan(halvo::IcsLink& link);

// One position the servo reported on its way: ms since the move began.
struct TrackPoint {
    double t_ms;
    int position;
};

// Moves servo id from where it reports being to target in duration_ms; the
// position it reported last, and every one on the way in *track. Throws
// std::runtime_error with the engine's message when the servo did not
// answer or the line failed.
int go_to(halvo::IcsLink& link, int id, int target, double duration_ms,
          std::vector<TrackPoint>* track);

}  // namespace console::motion

#endif
