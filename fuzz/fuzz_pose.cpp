// Fuzzes the pose file reader with arbitrary text.
//
// What must hold: a refused file gets one line naming the file and one of
// its lines (or the one after its end, where a missing part belongs); a
// file that reads is a trajectory of increasing
// keyframes whose every position, at any time, lies in the servos' range.
#include <cstdint>
#include <sstream>
#include <string>

#include "expect.h"
#include "halvo4_motion.hpp"

using halvo::motion::kMaxPosition;
using halvo::motion::kMinPosition;
using halvo::motion::PoseError;
using halvo::motion::Trajectory;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::istringstream in(text);
    std::size_t lines = 0;
    for (char c : text) lines += c == '\n';
    try {
        const Trajectory t = Trajectory::parse(in, "fuzz.pose");
        FUZZ_EXPECT(!t.empty());
        FUZZ_EXPECT(!t.ids().empty());
        double last = -1;
        for (const auto& k : t.keyframes()) {
            FUZZ_EXPECT(k.t_ms > last);
            last = k.t_ms;
        }
        for (int id : t.ids()) {
            for (double f : {-1.0, 0.0, 0.25, 0.5, 0.999, 1.0, 2.0}) {
                const int p = t.position_at(id, f * t.duration_ms());
                FUZZ_EXPECT(p >= kMinPosition && p <= kMaxPosition);
            }
        }
    } catch (const PoseError& e) {
        const std::string what = e.what();
        FUZZ_EXPECT(what.rfind("fuzz.pose:", 0) == 0);
        FUZZ_EXPECT(what.find('\n') == std::string::npos);
        // A line of the file, or the one after it where a missing part belongs.
        FUZZ_EXPECT(e.line() >= 1 && static_cast<std::size_t>(e.line()) <= lines + 2);
    }
    return 0;
}
