// The result as CSV: one row per frame, two columns per servo.
#include <cstdio>
#include <ostream>

#include "halvo4_motion.hpp"

namespace halvo::motion {
namespace {

std::string ms_text(double ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", ms);
    return text;
}

}  // namespace

void PlayResult::write_csv(std::ostream& out) const {
    out << "t_ms,deadline_ms";
    for (int id : ids) out << ",cmd_" << id << ",rep_" << id;
    out << '\n';
    for (const Frame& f : frames) {
        out << ms_text(f.t_ms) << ',' << ms_text(f.deadline_ms);
        for (std::size_t i = 0; i < ids.size(); ++i) {
            out << ',' << (i < f.commanded.size() ? f.commanded[i] : -1) << ','
                << (i < f.reported.size() ? f.reported[i] : -1);
        }
        out << '\n';
    }
}

}  // namespace halvo::motion
