// Builds without yaml-cpp (the Windows cross build: Debian has no mingw-w64
// yaml-cpp) read no description, and say so.
#include "robot_description.hpp"

namespace halvo::motion {

RobotDescription RobotDescription::parse(const std::string&, const std::string& name) {
    throw DescriptionError(
        {name + ": this build reads no robot descriptions (it was made without yaml-cpp)"});
}

RobotDescription RobotDescription::load(const std::string& path) { return parse({}, path); }

}  // namespace halvo::motion
