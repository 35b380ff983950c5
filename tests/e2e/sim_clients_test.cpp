// halvo-sim and the clients that come and go on its pty: a client that
// writes more than the line can carry, one that closes with bytes in
// flight, and one that is killed, must not spoil the line for the next.
// Where access rights matter the clients run as an ordinary user (under
// root, as in CI, they become nobody), while halvo-sim runs as the test's
// user; the pty it opens is then handed to the clients' user, as a login
// hands a terminal to its user.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "halvo4.h"
#include "ostrelio.h"
#include "peer.h"
#include "process.h"

namespace e2e {
namespace {

constexpr std::size_t kFlood = 20000;  // far more than the line's buffers
// What halvo-sim may hold of unsent echo: a few KiB, as a serial port's
// transmit buffer would.
constexpr long kBacklogBound = 4096;
// What may still be echoed after the client's flush: halvo-sim's backlog,
// one read beyond it, and the 4 KiB that the pty keeps on the master's
// side, which a flush from the slave's side does not reach.
constexpr long kAfterFlushBound = kBacklogBound + 512 + 4096;

// Writes kFlood zero bytes (no packet: echo only) as fast as the pty takes
// them; the count written, short only when the pty took nothing for 5 s.
std::size_t flood(int fd) {
    const std::vector<unsigned char> zeros(kFlood, 0);
    std::size_t done = 0;
    while (done < kFlood) {
        const ssize_t w = write(fd, zeros.data() + done, kFlood - done);
        if (w > 0) {
            done += static_cast<std::size_t>(w);
            continue;
        }
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, 5000) <= 0) break;
    }
    return done;
}

// Reads fd until it has been quiet for a while; the bytes that came.
long drain_until_quiet(int fd) {
    long total = 0;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0 || !(p.revents & POLLIN)) return total;
        unsigned char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) return total;
        total += n;
    }
}

class SimClients : public ::testing::Test {
protected:
    void TearDown() override { halvo_close(&halvo); }

    // halvo-sim with options on the link, its pty the clients' user's.
    void serve(const std::string& options) {
        // halvo-sim links only in a directory no one else can write; the
        // clients' user only has to reach the link.
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        sim = std::make_unique<Process>(halvo_sim(options, link));
        ASSERT_TRUE(wait_until([&] { return exists(link) || !sim->running(); }));
        ASSERT_TRUE(sim->running()) << sim->error_output();
        if (unprivileged::running_as_root()) {
            ASSERT_EQ(chown(link_target().c_str(), user.uid, user.gid), 0);
        }
    }
    std::string link_target() const {
        char target[256];
        const ssize_t n = readlink(link.c_str(), target, sizeof target);
        return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
    }
    // A client of the library, as the clients' user: opens the link and
    // runs calls; its exit status is 0 when every call succeeded.
    pid_t client(int (*calls)(HalvoInstance*)) {
        setenv("OSTRELIO_COM3", link.c_str(), 1);
        return unprivileged::spawn_as(user, [calls] {
            HalvoInstance h{};
            const int result = halvo_init(&h) == 0 ? calls(&h) : -1;
            if (result != 0) std::fprintf(stderr, "client: %s\n", h.error);
            return result == 0 ? 0 : 1;
        });
    }
    int open_link(int flags) { return open(link.c_str(), flags | O_NOCTTY | O_NONBLOCK); }

    const unprivileged::User user = unprivileged::client_user();
    TempDir dir;
    const std::string link = dir / "com3";
    std::unique_ptr<Process> sim;
    HalvoInstance halvo{};
};

// The client's flush (TCOFLUSH) discards what is unsent, as on a UART;
// halvo-sim takes in only a few KiB beyond it.
TEST_F(SimClients, APacedLineTakesInOnlyAFewKiBOfWhatTheClientWrites) {
    ASSERT_NO_FATAL_FAILURE(serve("pace"));
    const int fd = open_link(O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flood(fd), kFlood);
    ASSERT_EQ(tcflush(fd, TCOFLUSH), 0);
    ASSERT_EQ(tcflush(fd, TCIFLUSH), 0);
    EXPECT_LE(drain_until_quiet(fd), kAfterFlushBound) << "echo still coming after the flush";
    close(fd);
}

TEST_F(SimClients, WhatAClientLeavesInFlightIsDroppedWhenItCloses) {
    ASSERT_NO_FATAL_FAILURE(serve("pace"));
    const int writer = open_link(O_WRONLY);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(flood(writer), kFlood);
    close(writer);
    // A client that comes right after may meet what was already on its
    // way; one that comes once halvo-sim has seen the close meets nothing.
    EXPECT_TRUE(wait_until([&] {
        return sim->error_output().find("bytes in flight: dropped\n") != std::string::npos;
    })) << sim->error_output();
    const int reader = open_link(O_RDONLY);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(drain_until_quiet(reader), 0);
    close(reader);
    setenv("OSTRELIO_COM3", link.c_str(), 1);
    EXPECT_EQ(halvo_init(&halvo), 0) << halvo.error;
}

// Sends the request of an analog read and dies at once, by SIGKILL, as a
// crash or `kill -9` ends a program: its exchange is cut where the reply is
// still to come.
int send_a_request_and_die(HalvoInstance*) {
    const unsigned char read_ad1[] = {0x0A, 0x00, 0x20, 0x00, 0x00, 0x00, 0x24, 0x00, 0x02, 0x50};
    if (!com3_Send(read_ad1, sizeof read_ad1)) return 1;
    raise(SIGKILL);
    return 1;
}

// The kill falls at a known point of the exchange: the request is sent and
// the reply starts 200 ms later, so halvo-sim sees the client's close with
// the reply still in flight, whatever the load, and says so when it has
// dropped it. The next user opens after that, as one who starts a program
// after the last one died does: its first open and exchange must succeed.
// (Opening before halvo-sim has seen the close meets the rest of the dead
// client's exchange on its way, as on the robot's line; that race is no
// test of the lock-out.)
TEST_F(SimClients, AClientKilledMidExchangeDoesNotLockOutTheNextUser) {
    ASSERT_NO_FATAL_FAILURE(serve("pace:delay=200"));
    ASSERT_EQ(unprivileged::wait_for(client(send_a_request_and_die)), 128 + SIGKILL);
    EXPECT_TRUE(wait_until([&] {
        return sim->error_output().find("bytes in flight: dropped\n") != std::string::npos;
    })) << sim->error_output();
    setenv("OSTRELIO_COM3", link.c_str(), 1);
    const pid_t next = unprivileged::spawn_as(user, [] {
        HalvoInstance h{};
        if (halvo_init(&h) != 0 || halvo_ack(&h) != 0) {
            std::fprintf(stderr, "client: %s\n", h.error);
            return 1;
        }
        return 0;
    });
    EXPECT_EQ(unprivileged::wait_for(next), 0);
}

// A client that takes the port with TIOCEXCL, as many serial programs do,
// and is killed before it can clear it: on a pty the flag outlives it, and
// halvo-sim lifts it once the client's lock is free.
TEST_F(SimClients, ATiocexclLeftByAKilledClientIsLifted) {
    ASSERT_NO_FATAL_FAILURE(serve(""));
    const int observer = open_link(O_RDONLY);  // opened before the flag is set
    ASSERT_GE(observer, 0);
    ASSERT_TRUE(unprivileged::killed_while_holding(user, [this] {
        const int fd = open_link(O_RDWR);
        return fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 && ioctl(fd, TIOCEXCL) == 0;
    })) << "the holder could not take the port";
    int exclusive = 1;
    EXPECT_TRUE(
        wait_until([&] { return ioctl(observer, TIOCGEXCL, &exclusive) == 0 && exclusive == 0; }));
    close(observer);
    EXPECT_EQ(unprivileged::wait_for(client(halvo_ack)), 0);
}

}  // namespace
}  // namespace e2e
