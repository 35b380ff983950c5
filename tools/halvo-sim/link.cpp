#include "link.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace halvo_sim {
namespace {

constexpr char kPtsDir[] = "/dev/pts/";

// What path links to, or "" when it is no symlink (or cannot be read).
std::string link_target(const std::string& path) {
    char target[4096];
    const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

bool is_pts_name(const std::string& target) {
    const std::size_t prefix = sizeof kPtsDir - 1;
    return target.size() > prefix && target.compare(0, prefix, kPtsDir) == 0 &&
           target.find_first_not_of("0123456789", prefix) == std::string::npos;
}

// A leftover link: into /dev/pts, and that pty no longer exists, so the
// simulator that made it has ended (a pty is freed with its master).
bool is_stale_link(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
    const std::string target = link_target(path);
    return is_pts_name(target) && stat(target.c_str(), &st) != 0 && errno == ENOENT;
}

}  // namespace

bool make_link(const std::string& path, const std::string& target, std::string* error) {
    if (symlink(target.c_str(), path.c_str()) == 0) return true;
    const int first_error = errno;
    if (first_error == EEXIST && is_stale_link(path)) {
        if (unlink(path.c_str()) == 0 && symlink(target.c_str(), path.c_str()) == 0) return true;
        *error = "cannot replace the stale link " + path + ": " + std::strerror(errno);
        return false;
    }
    *error = "cannot link " + path + ": " + std::strerror(first_error);
    if (first_error == EEXIST) {
        const std::string old = link_target(path);
        *error += is_pts_name(old) ? " (it links to " + old + ", which is still open)"
                                   : " (not a link this simulator would replace)";
    }
    return false;
}

void remove_link(const std::string& path, const std::string& target) {
    if (link_target(path) == target) unlink(path.c_str());
}

}  // namespace halvo_sim
