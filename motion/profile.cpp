// Interpolation profiles: the fraction of a segment's way at a fraction of
// its time, and the position that gives.
#include <algorithm>
#include <cmath>
#include <iterator>

#include "motion_engine.hpp"

namespace halvo::motion {
namespace {

struct Named {
    const char* name;
    Profile profile;
};
constexpr Named kProfiles[] = {{"linear", Profile::linear},
                               {"minjerk", Profile::minjerk},
                               {"eased", Profile::eased},
                               {"step", Profile::step},
                               {"spline", Profile::spline}};
constexpr double kHalfPi = 1.5707963267948966;

}  // namespace

// The match is exact, case included. A null out just tests the name, and *out stays untouched on
// failure.
bool parse_profile(const std::string& name, Profile* out) {
    const auto* p = std::find_if(std::begin(kProfiles), std::end(kProfiles),
                                 [&](const Named& n) { return name == n.name; });
    if (p == std::end(kProfiles)) return false;
    if (out) *out = p->profile;
    return true;
}

const char* profile_name(Profile profile) {
    const auto* p = std::find_if(std::begin(kProfiles), std::end(kProfiles),
                                 [&](const Named& n) { return n.profile == profile; });
    return p == std::end(kProfiles) ? "?" : p->name;
}

double profile_fraction(Profile profile, double u) {
    // The ends are exact whatever the curve's arithmetic gives there.
    if (!(u > 0)) return 0;
    if (u >= 1) return 1;
    switch (profile) {
        case Profile::linear: return u;
        case Profile::minjerk: return u * u * u * (10 + u * (-15 + 6 * u));
        case Profile::eased: return std::sin(u * kHalfPi);
        case Profile::step: return 0;
        case Profile::spline:
            return u * u * (3 - 2 * u);  // a lone spline segment, at rest at both ends
    }
    return u;
}

int clamp_position(int position) { return std::clamp(position, kMinPosition, kMaxPosition); }

int interpolate(Profile profile, int from, int to, double u) {
    const double f = profile_fraction(profile, u);
    if (f <= 0) return clamp_position(from);
    if (f >= 1) return clamp_position(to);
    // Linear from 100 to 201 at u = 0.5 gives 150.5, which lround takes away from zero to 151
    // before the clamp.
    const double p = from + (to - from) * f;
    return clamp_position(static_cast<int>(std::lround(p)));
}

}  // namespace halvo::motion
