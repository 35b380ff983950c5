// Debian's ser2net, started by a test in front of a device (a halvo-sim
// pty): its own configuration file, a free loopback port, in the
// foreground, no system configuration; stopped with the object.
#ifndef HALVO_TESTS_E2E_SER2NET_H
#define HALVO_TESTS_E2E_SER2NET_H

#include <sys/types.h>

#include <memory>
#include <string>

#include "process.h"

namespace e2e {

// PlainTelnet: telnet without the COM port option, named as rfc2217://.
enum class NetMode { Raw, Rfc2217, PlainTelnet };

struct Ser2netOptions {
    NetMode mode = NetMode::Raw;
    // ser2net's default holds serial input back until the line pauses;
    // the robot's line wants every byte at once.
    bool chardelay = false;
    std::string host = "127.0.0.1";  // "::1" for IPv6
};

class Ser2net {
public:
    // Writes the configuration in dir and starts ser2net; ready() tells
    // whether it listens.
    Ser2net(const std::string& device, const std::string& dir, Ser2netOptions options = {});
    Ser2net(const Ser2net&) = delete;
    Ser2net& operator=(const Ser2net&) = delete;
    ~Ser2net();

    bool ready() const { return ready_; }
    const std::string& problem() const { return problem_; }
    // OSTRELIO_COM3 for it: tcp://HOST:PORT or rfc2217://HOST:PORT.
    std::string url() const;
    int port() const { return port_; }

    // Stops it (SIGTERM, waited for), and starts it again on the same port.
    void stop();
    bool start();

private:
    static constexpr int kPortAttempts = 5;
    bool write_config(const std::string& device);

    std::string config_;
    Ser2netOptions options_;
    int port_ = 0;
    std::unique_ptr<Process> process_;
    bool ready_ = false;
    bool port_taken_ = false;  // another program listened on the port
    std::string problem_;
};

// A TCP port on loopback that nothing listens on now.
int free_loopback_port(bool ipv6 = false);
// True while something listens on port (IPv4 or IPv6), without connecting
// to it: a connection would make ser2net open its device.
bool listening(int port);
// True while process pid itself listens on port.
bool listening_in(pid_t pid, int port);

}  // namespace e2e

#endif
