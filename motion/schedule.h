// What the player plays, piece by piece: a motion with its repeats and
// direction, or a retarget (each servo from where it is and how fast it
// goes to a new target, at rest there). Positions in ICS units, times in
// ms of the piece's own time.
#ifndef HALVO4_MOTION_SCHEDULE_H
#define HALVO4_MOTION_SCHEDULE_H

#include <map>
#include <vector>

#include "motion_engine.hpp"

namespace halvo::motion {

// The quintic from p0 with speed v0 and acceleration a0 to p1 at rest, in t1.
struct Quintic {
    double c[6] = {};
    double t1 = 0;
    static Quintic to_rest(double p0, double v0, double a0, double p1, double t1);
    double value(double t) const;
    double velocity(double t) const;
    double accel(double t) const;
};

class Piece {
public:
    Piece(Trajectory trajectory, int repeat, bool reverse);
    // servos: every servo of the motion, each where it is (position, speed
    // and acceleration); those in targets go there, the rest stand.
    struct Now {
        double position, velocity, accel;
    };
    Piece(const std::map<int, Now>& servos, const std::map<int, int>& targets, double duration_ms);

    // Every position kept within these servos' limits (a spline's
    // overshoot past a joint's limit between keyframes); nullptr: none.
    void keep_within(const LimitTable* limits) { limits_ = limits; }

    // -1 for a servo it does not move.
    int position(int id, double t_ms) const;
    Now state(int id, double t_ms) const;
    // The piece's whole time (every repeat); < 0: until stopped.
    double total_ms() const;
    bool done(double t_ms) const { return total_ms() >= 0 && t_ms >= total_ms(); }
    std::vector<int> ids() const;

private:
    double local(double t_ms) const;  // within one pass, with the direction
    int unclamped(int id, double t_ms) const;

    Trajectory trajectory_;
    int repeat_ = 1;
    bool reverse_ = false;
    std::map<int, Quintic> paths_;  // a retarget
    std::map<int, double> standing_;
    double duration_ms_ = 0;
    const LimitTable* limits_ = nullptr;
};

// The shortest duration from `from` to its targets that keeps every path
// within limits (servos with none: the ICS top speed, acceleration free);
// at least minimum_ms.
double retarget_ms(const std::map<int, Piece::Now>& from, const std::map<int, int>& targets,
                   const LimitTable& limits, double minimum_ms);

}  // namespace halvo::motion

#endif
