// robot_description.hpp: a robot's joints by name, as its builder
// describes them in a YAML file (docs/robot-description.md), part of the
// C++ API of libhalvo4_motion.
//
//   Joint             a servo ID with its direction, trim, limits, maximum
//                     speed and acceleration
//   RobotDescription  the joints, a home pose and mirror pairs, read and
//                     checked strictly: every message "FILE:LINE: what"
//   JointLimits       what one servo may be asked, in ICS units and ms
//
// Units: a description gives joint values either in ICS units (the servo
// position itself, 3500-11500, 7500 the centre) or in degrees from the
// centre, at 4000 units = 135 degrees (29.63 units a degree). The servo
// position of a joint value q is
//     7500 + trim + direction * (units(q) - 7500),
// units(q) = q in ICS units, 7500 + q * 4000 / 135 in degrees.
#ifndef HALVO4_ROBOT_DESCRIPTION_HPP
#define HALVO4_ROBOT_DESCRIPTION_HPP

#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "halvo4_wire.h"
#include "hmotion_api.h"

namespace halvo::motion {

constexpr int kCentrePosition = HALVO_POSITION_CENTRE;
constexpr double kUnitsPerDegree = 4000.0 / 135.0;
// The ICS speed parameter's range, and the speed its top value gives when
// a description does not say (the simulated servo's: the whole working
// range in a quarter of a second, 32 units a millisecond). Lower values
// are proportionally slower.
constexpr int kMaxIcsSpeed = 127;
constexpr double kUnitsPerMsAtFullSpeed = 32;
// The format version this reader reads.
constexpr int kRobotDescriptionVersion = 1;

enum class Units { ics, degrees };

// What one servo may be asked, servo side: positions, ICS units a ms and
// ICS units a ms squared.
struct JointLimits {
    int min_position = HALVO_POSITION_MIN;
    int max_position = HALVO_POSITION_MAX;
    double max_speed = kUnitsPerMsAtFullSpeed;  // > 0
    double max_accel = 1e9;                     // > 0; huge: not limited
    std::string joint;                          // its joint's name, "" when not known
};

// The limits of a servo that only has its ICS speed parameter (1-127) to
// go by: the speed it gives, acceleration not limited.
HMOTION_API JointLimits limits_of_ics_speed(int ics_speed,
                                            double units_per_ms_at_127 = kUnitsPerMsAtFullSpeed);

struct Joint {
    std::string name;
    int id = 0;
    int direction = 1;  // 1 or -1
    double trim = 0;    // ICS units, added to the servo position
    double min = 0;     // joint limits, in the description's units
    double max = 0;
    double max_speed = 0;  // the description's units a second
    double max_accel = 0;  // the description's units a second squared
    int ics_speed = 0;     // the ICS speed parameter it was given, 0: max_speed given
    int line = 0;          // where the joint is described
};

// A refused description: messages() are every fault found, each
// "FILE:LINE: what" ("FILE: what" for a file that cannot be read); what()
// is them all, one a line.
class HMOTION_API DescriptionError : public std::runtime_error {
public:
    explicit DescriptionError(std::vector<std::string> messages);
    const std::vector<std::string>& messages() const noexcept { return messages_; }

private:
    std::vector<std::string> messages_;
};

class HMOTION_API RobotDescription {
public:
    // Reads and checks a description; throws DescriptionError with every
    // fault found. Where the library was built without yaml-cpp it throws
    // that it reads none.
    static RobotDescription load(const std::string& path);
    // The same over text in memory; name is used in messages.
    static RobotDescription parse(const std::string& text, const std::string& name);
    // The faults load() would throw, empty for a good description.
    static std::vector<std::string> check(const std::string& path);

    const std::string& name() const noexcept { return name_; }
    const std::string& source() const noexcept { return source_; }
    Units units() const noexcept { return units_; }
    const char* units_name() const noexcept;
    const std::vector<Joint>& joints() const noexcept { return joints_; }
    const std::map<std::string, double>& home() const noexcept { return home_; }
    const std::vector<std::pair<std::string, std::string>>& mirror_pairs() const noexcept {
        return mirror_;
    }
    double units_per_ms_at_127() const noexcept { return units_per_ms_at_127_; }

    // nullptr when there is no such joint.
    const Joint* joint(const std::string& name) const;
    const Joint* joint_of_id(int id) const;

    // A joint value (the description's units) as a servo position, rounded
    // and kept within 3500-11500; and back.
    int position_of(const Joint& joint, double value) const;
    double value_of(const Joint& joint, int position) const;
    // Joint name -> value as servo ID -> position; throws
    // std::invalid_argument for a name that is not a joint.
    std::map<int, int> positions_of(const std::map<std::string, double>& pose) const;
    // The home pose as servo positions.
    std::map<int, int> home_positions() const { return positions_of(home_); }
    // The pose with each mirror pair's values swapped (a left arm's move
    // given to the right arm); joints of no pair keep their value.
    std::map<std::string, double> mirrored(const std::map<std::string, double>& pose) const;

    // One joint's limits, servo side (ICS units, ms); every joint's by ID.
    JointLimits limits_of(const Joint& joint) const;
    std::map<int, JointLimits> limits() const;

    // Built by the reader (robot_yaml.cpp); no checks here.
    struct Parts {
        std::string name;
        std::string source;
        Units units = Units::ics;
        double units_per_ms_at_127 = kUnitsPerMsAtFullSpeed;
        std::vector<Joint> joints;
        std::map<std::string, double> home;
        std::vector<std::pair<std::string, std::string>> mirror;
    };
    explicit RobotDescription(const Parts& parts);

private:
    double units_of(double value) const;  // to ICS units, before direction and trim

    std::string name_;
    std::string source_;
    Units units_;
    double units_per_ms_at_127_;
    std::vector<Joint> joints_;
    std::map<std::string, double> home_;
    std::vector<std::pair<std::string, std::string>> mirror_;
};

}  // namespace halvo::motion

#endif
