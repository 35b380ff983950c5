// POSIX: the device node's owner, group and mode decide; the usual fix is
// membership of the group that owns serial ports (dialout on Debian).
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "access.h"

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

}  // namespace

bool may_open(const std::string& path, const std::string& shown_name, std::string* detail,
              std::string* fix) {
    // The system's own answer comes first; the mode is read below only to explain a refusal.
    if (access(path.c_str(), R_OK | W_OK) == 0) return true;
    struct stat st {};
    // Without the node's owner and mode there is nothing to base advice on, so *fix is left as it
    // was.
    if (stat(path.c_str(), &st) != 0) {
        *detail = shown_name + " cannot be looked at";
        return false;
    }
    // The mask keeps the permission bits plus set-ID and sticky bits, at most four octal digits,
    // which fit here with the terminator.
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    const std::string group = group_name(st.st_gid);
    *detail = shown_name + " belongs to " + user_name(st.st_uid) + ":" + group + " (mode " + mode +
              "), and user " + user_name(geteuid()) + " may not read and write it";
    // Joining the group helps only if the group may both read and write. Mode 0660 passes this
    // test; with 0640 or 0600 membership would change nothing, so the advice is to change the
    // node's mode instead.
    if ((st.st_mode & S_IRWXG) == (S_IRGRP | S_IWGRP) || (st.st_mode & S_IRWXG) == S_IRWXG) {
        *fix = "add your user to group " + group + ": sudo usermod -aG " + group +
               " $USER, then log out and in again";
    } else {
        *fix = "the group " + group + " may not write it either: a udev rule with MODE=\"0660\"" +
               " and GROUP=\"dialout\" gives the group access (see docs/serial-port.md)";
    }
    return false;
}

}  // namespace halvo::diag_core
