// POSIX: the device node's owner, group and mode decide. The fix given is
// only ever one that is true for the node: membership of a group that
// distributions give serial ports (dialout on Debian), never of a group
// that would hand the user far more (root, shadow, disk); a udev rule only
// for a device udev makes; for a pseudo-terminal, its owner.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "access.h"
#include "serial/pty.h"

namespace halvo::diag_core {
namespace {

// A group ID without an entry in the group database is shown as its number, so the message still
// names an owner.
std::string group_name(gid_t gid) {
    const group* g = getgrgid(gid);
    return g && g->gr_name ? g->gr_name : std::to_string(gid);
}

std::string user_name(uid_t uid) {
    const passwd* p = getpwuid(uid);
    return p && p->pw_name ? p->pw_name : std::to_string(uid);
}

// The groups serial ports belong to on Linux and the BSDs.
bool is_serial_group(const std::string& name) {
    static const char* const kGroups[] = {"dialout", "uucp", "serial", "dialer"};
    return std::any_of(std::begin(kGroups), std::end(kGroups),
                       [&name](const char* g) { return name == g; });
}

std::string fix_for(const struct stat& st, const std::string& group) {
    if (!S_ISCHR(st.st_mode))
        return "this is not a device, so no serial port: name the robot's port (halvo ports "
               "lists them)";
    const bool group_may = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    if (group_may && st.st_gid != 0 && is_serial_group(group))
        return "add your user to group " + group + ": sudo usermod -aG " + group +
               " $USER, then log out and in again";
    if (ostrelio::serial::pty_number(st) >= 0)
        return "a pseudo-terminal belongs to the user whose program made it (" +
               user_name(st.st_uid) +
               "), and udev has no say over it: run this program as that user, or start the "
               "program that serves it (halvo-sim --link) as your own user";
    return (group_may ? "group " + group + " is not a group for serial ports; do not join it. "
                      : "") +
           std::string(
               "a udev rule with GROUP=\"dialout\", MODE=\"0660\" gives the serial "
               "ports' group access (see docs/serial-port.md), then sudo usermod -aG "
               "dialout $USER");
}

}  // namespace

bool may_open(const std::string& path, const std::string& shown_name, std::string* detail,
              std::string* fix) {
    if (access(path.c_str(), R_OK | W_OK) == 0) return true;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        *detail = shown_name + " cannot be looked at";
        return false;
    }
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    const std::string group = group_name(st.st_gid);
    *detail = shown_name + " belongs to " + user_name(st.st_uid) + ":" + group + " (mode " + mode +
              "), and user " + user_name(geteuid()) + " may not read and write it";
    *fix = fix_for(st, group);
    return false;
}

}  // namespace halvo::diag_core
