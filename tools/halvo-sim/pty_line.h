// The simulated robot behind a pseudo-terminal: the library opens the slave
// side as it would a serial port and reaches the robot through its real
// termios code; the master side echoes every byte and then answers.
#ifndef HALVO_SIM_PTY_LINE_H
#define HALVO_SIM_PTY_LINE_H

#include <functional>
#include <string>

#include "client_watch.h"
#include "line_peer.h"

namespace halvo_sim {

class PtyLine {
public:
    PtyLine() = default;
    PtyLine(const PtyLine&) = delete;
    PtyLine& operator=(const PtyLine&) = delete;
    ~PtyLine();

    // Opens a pty in raw mode. False with *error set on failure.
    bool open(std::string* error);
    // The slave's path, e.g. /dev/pts/3.
    const std::string& slave_path() const { return slave_path_; }
    // The peer hung up and the line is closed.
    bool closed() const { return master_ < 0 && !slave_path_.empty(); }

    // Serves the peer until stop() is true, checking it at least every 50 ms.
    // Once the peer has hung up, on_hang_up (if any) runs, the line is
    // closed and the loop only waits for stop(). False with *error set on
    // an I/O failure.
    bool serve(LinePeer& peer, const std::function<bool()>& stop,
               const std::function<void()>& on_hang_up, std::string* error);

private:
    void hang_up();
    std::size_t in_flight(const LinePeer& peer) const;
    bool exclusive() const;
    // True once a closing client's leftovers are dealt with.
    bool clear_after_client(LinePeer& peer);

    int master_ = -1;
    // Held open so that the line survives a client closing and reopening
    // the device between runs.
    int slave_ = -1;
    std::string slave_path_;
    ClientWatch clients_;
};

}  // namespace halvo_sim

#endif
