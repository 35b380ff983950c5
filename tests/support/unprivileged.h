// An ordinary user for tests of access rights. CI runs as root, and root
// passes both file permissions and TIOCEXCL, so a test that runs its client
// as root cannot see a port left locked or unreadable. Under root the
// client becomes nobody; under any other user it stays that user.
#ifndef TESTS_SUPPORT_UNPRIVILEGED_H
#define TESTS_SUPPORT_UNPRIVILEGED_H

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace unprivileged {

struct User {
    uid_t uid;
    gid_t gid;
};

inline bool running_as_root() { return geteuid() == 0; }

// The user a client runs as: nobody when the test runs as root, else the
// test's own user.
inline User client_user() {
    if (!running_as_root()) return {geteuid(), getegid()};
    const passwd* nobody = getpwnam("nobody");
    return nobody ? User{nobody->pw_uid, nobody->pw_gid} : User{65534, 65534};
}

// In a child process: takes on user for good, with no supplementary
// groups (as `setpriv --reuid --regid --clear-groups` does). False when
// any step fails; the child must not go on then.
inline bool become(const User& user) {
    if (!running_as_root()) return geteuid() == user.uid;
    return setgroups(0, nullptr) == 0 && setresgid(user.gid, user.gid, user.gid) == 0 &&
           setresuid(user.uid, user.uid, user.uid) == 0 && geteuid() == user.uid;
}

// Runs body in a child process that has become user, with no program to
// exec (so nothing of the build tree needs to be reachable by that user).
// The child's pid; it exits with body's result, 126 when it could not
// become user.
inline pid_t spawn_as(const User& user, const std::function<int()>& body) {
    const pid_t child = fork();
    if (child == 0) _exit(become(user) ? body() : 126);
    return child;
}

// The exit status of a child (128 + signal for a signal), -1 on error.
inline int wait_for(pid_t child) {
    int status = 0;
    if (child <= 0 || waitpid(child, &status, 0) != child) return -1;
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A client that takes the port and is killed while it holds it, as
// Ctrl-C, `timeout` or a crash would end it: a child becomes user, runs
// take (true when it holds the port) and waits to be killed. True when it
// held the port; it is killed and reaped either way.
inline bool killed_while_holding(const User& user, const std::function<bool()>& take) {
    int ready[2];
    if (pipe(ready) != 0) return false;
    const pid_t holder = fork();
    if (holder == 0) {
        close(ready[0]);
        if (!become(user) || !take()) _exit(1);
        (void)!write(ready[1], "x", 1);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char byte = 0;
    const bool held = holder > 0 && read(ready[0], &byte, 1) == 1;  // 0: it gave up
    close(ready[0]);
    if (holder > 0) {
        kill(holder, SIGKILL);
        waitpid(holder, nullptr, 0);
    }
    return held;
}

}  // namespace unprivileged

#endif
