// The result as CSV: one row per frame, two columns per servo.
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "halvo4_motion.hpp"

namespace halvo::motion {
namespace {

std::string ms_text(double ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", ms);
    return text;
}

// A position, or an empty field where there is none: not sent, or no
// whole reply came. -1 is never written as if it were a position.
void position_field(std::ostream& out, const std::vector<int>& positions, std::size_t i) {
    out << ',';
    if (i < positions.size() && positions[i] >= 0) out << positions[i];
}

}  // namespace

void PlayResult::write_csv(std::ostream& out) const {
    out << "t_ms,deadline_ms";
    for (int id : ids) out << ",cmd_" << id << ",rep_" << id;
    out << '\n';
    for (const Frame& f : frames) {
        out << ms_text(f.t_ms) << ',' << ms_text(f.deadline_ms);
        for (std::size_t i = 0; i < ids.size(); ++i) {
            position_field(out, f.commanded, i);
            position_field(out, f.reported, i);
        }
        out << '\n';
    }
}

}  // namespace halvo::motion
