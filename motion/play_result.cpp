// The result as CSV: one row per frame, two columns per servo.
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "motion_engine.hpp"

namespace halvo::motion {
namespace {

std::string ms_text(double ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", ms);
    return text;
}

// A position, or an empty field where there is none: not sent, or no
// whole reply came. -1 is never written as if it were a position.
std::string position_field(const std::vector<int>& positions, std::size_t i) {
    return i < positions.size() && positions[i] >= 0 ? std::to_string(positions[i]) : "";
}

}  // namespace

std::string csv_header(const std::vector<int>& ids) {
    std::string text = "t_ms,deadline_ms";
    for (int id : ids) text += ",cmd_" + std::to_string(id) + ",rep_" + std::to_string(id);
    return text + '\n';
}

std::string csv_row(const Frame& f, std::size_t servos) {
    std::string text = ms_text(f.t_ms) + ',' + ms_text(f.deadline_ms);
    for (std::size_t i = 0; i < servos; ++i) {
        text += ',' + position_field(f.commanded, i);
        text += ',' + position_field(f.reported, i);
    }
    return text + '\n';
}

void PlayResult::write_csv(std::ostream& out) const {
    out << csv_header(ids);
    for (const Frame& f : frames) out << csv_row(f, ids.size());
}

}  // namespace halvo::motion
