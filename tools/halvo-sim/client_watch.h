// Tells when a descriptor of the pty's slave side is closed: a client that
// closed the port or died. halvo-sim holds its own slave descriptor (so that
// the line survives clients coming and going), so the master never sees a
// hang-up; on Linux inotify reports each close instead. Elsewhere the watch
// reports nothing.
#ifndef HALVO_SIM_CLIENT_WATCH_H
#define HALVO_SIM_CLIENT_WATCH_H

#include <string>

namespace halvo_sim {

class ClientWatch {
public:
    ClientWatch() = default;
    ClientWatch(const ClientWatch&) = delete;
    ClientWatch& operator=(const ClientWatch&) = delete;
    ~ClientWatch();

    // Starts watching the slave at path. False when the system cannot.
    bool start(const std::string& path);
    // A descriptor that polls readable when closes were seen; -1 when none.
    int fd() const { return fd_; }
    // Reads what is pending; true when a close was among it.
    bool saw_close();

private:
    int fd_ = -1;
};

}  // namespace halvo_sim

#endif
