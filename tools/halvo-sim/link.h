// The --link path: a symlink to the simulator's pty, so that a client finds
// the robot at a name that stays the same from one run to the next.
#ifndef HALVO_SIM_LINK_H
#define HALVO_SIM_LINK_H

#include <string>

namespace halvo_sim {

// Makes path a symlink to target (a /dev/pts/N). An existing path is
// replaced only when it is a symlink into /dev/pts whose pty is gone: the
// link of a simulator that ended without removing it. Anything else (a
// file, a directory, any other link, a link to a pty still open) is left
// alone and refused. False with *error set.
bool make_link(const std::string& path, const std::string& target, std::string* error);

// Removes path if it is still the symlink to target: a later simulator may
// have put its own link there since.
void remove_link(const std::string& path, const std::string& target);

}  // namespace halvo_sim

#endif
