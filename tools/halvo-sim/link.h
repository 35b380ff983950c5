// The --link path: a symlink to the simulator's pty, so that a client finds
// the robot at a name that stays the same from one run to the next.
//
// halvo-sim often runs as root with the link in a directory others use, so
// the link is made, checked and removed relative to a descriptor of its
// directory held from start to end: nobody can swap the directory (or one
// above it) for a link to somewhere else between a check and the change.
// A directory that someone other than the caller or root could write is
// refused, except a sticky one like /tmp, where only an entry's owner may
// remove or replace it; there only the caller's own entries are touched.
#ifndef HALVO_SIM_LINK_H
#define HALVO_SIM_LINK_H

#include <string>

namespace halvo_sim {

class Link {
public:
    Link() = default;
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;
    ~Link();

    // Makes path a symlink to target (a /dev/pts/N). An existing path is
    // replaced only when it is a symlink into /dev/pts whose pty is gone:
    // the link of a simulator that ended without removing it (its pty
    // number may since be another pty's). Anything else (a file, a
    // directory, any other link, a link to a pty still open) is left alone
    // and refused. False with *error set.
    bool make(const std::string& path, const std::string& target, std::string* error);

    // Removes the link if it is still the one made: a later simulator may
    // have put its own there since. Later calls do nothing.
    void remove();

private:
    int dir_fd_ = -1;
    bool shared_dir_ = false;  // sticky and writable by others
    std::string name_;         // in that directory
    std::string target_;
    bool made_ = false;
};

}  // namespace halvo_sim

#endif
