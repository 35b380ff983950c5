// A telnet server of the test's own, in front of a halvo-sim pty: what
// ser2net does with the COM port option, made hostile. It floods the client
// with option requests (wanted and unwanted, again and again), puts stray
// subnegotiations and commands between every data byte it forwards, and
// answers the COM port settings (or answers them wrongly, or not at all).
// On loopback, on a thread of its own; stopped with the object.
#ifndef HALVO_TESTS_E2E_TELNET_PEER_H
#define HALVO_TESTS_E2E_TELNET_PEER_H

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

enum class PeerManner {
    Storm,      // floods, then serves the pty correctly
    WrongBaud,  // answers every speed with 9600 baud
    // before each answer to a purge of what it received, sends two bytes,
    // as from the serial port just before the purge: stale for the client
    StaleBeforePurge,
    Silent,  // accepts and never sends a byte
    // answers a purge of what it received 5 ms after the request came, the
    // serial port's data meanwhile sent on as it comes
    SlowPurgeAnswer,
    NoPurgeAnswer,   // never answers a purge
    EndlessData,     // sends data without end and never negotiates
    CloseOnSetting,  // closes the connection when asked for a speed
    // takes the client's data slowly: a small receive buffer, and a pause
    // of 3 s at its first data byte; the data is dropped, not served
    SlowReader,
};

class TelnetPeer {
public:
    TelnetPeer(const std::string& pty_path, PeerManner manner);
    TelnetPeer(const TelnetPeer&) = delete;
    TelnetPeer& operator=(const TelnetPeer&) = delete;
    ~TelnetPeer();

    int port() const { return port_; }
    bool ready() const { return port_ != 0; }
    // The client's answers to the options it does not want ("WONT 24",
    // "DONT 1"...), in order, and the data bytes it sent, undoubled.
    std::vector<std::string> refusals();
    std::vector<unsigned char> data_from_client();
    // How many purges of what it received the client asked for.
    int purges();

private:
    void serve();
    void serve_client(int client);

    std::string pty_path_;
    PeerManner manner_;
    int listener_ = -1;
    int stop_pipe_[2] = {-1, -1};
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> refusals_;
    std::vector<unsigned char> data_;
    int purges_ = 0;
};

}  // namespace e2e

#endif
