// The robot's side of a pseudo-terminal pair: a thread on the master side
// that echoes every byte (the half-duplex line's loopback) and answers the
// controller's acknowledge and options-read packets. The library under test
// opens the slave side through OSTRELIO_COM3 like a real serial port.
#ifndef TESTS_OSTRELIO_PTY_PEER_H
#define TESTS_OSTRELIO_PTY_PEER_H

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pty_test {

enum class PeerMode {
    Answer,            // echo, then reply to known requests
    EchoOnly,          // echo, never reply: no robot on the line
    Silent,            // not even the echo: a line that carries nothing
    HangUpBeforeEcho,  // close the master as soon as a request arrives
    HangUpAfterEcho,   // echo the request, then close the master
    Trickle,           // as Answer, every byte on its own, 2 ms apart
};

// Replies to the two requests that halvo_init sends.
inline const std::vector<unsigned char> kAckRequest = {0x04, 0xFE, 0x06, 0x08};
inline const std::vector<unsigned char> kAckReply = {0x04, 0xFE, 0x06, 0x08};
inline const std::vector<unsigned char> kOptionsRequest = {0x0A, 0x00, 0x20, 0x00, 0x00,
                                                           0x00, 0x00, 0x00, 0x02, 0x2C};
inline const std::vector<unsigned char> kOptionsReply = {0x05, 0x00, 0x4D, 0x80, 0xD2};

class PtyPeer {
public:
    PtyPeer();  // opens the pair; fails the current test if it cannot
    ~PtyPeer();
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    const std::string& slave_path() const { return slave_path_; }
    bool ok() const { return master_ >= 0; }

    void start();  // runs the peer thread
    void set_mode(PeerMode mode) { mode_ = mode; }
    void hang_up();  // stops the thread and closes the master
    std::vector<unsigned char> received() const;

private:
    void run();
    void serve(const unsigned char* data, std::size_t n);
    void close_master();
    void put(const unsigned char* data, std::size_t n);

    int master_ = -1;
    int stop_pipe_[2] = {-1, -1};
    std::string slave_path_;
    std::atomic<PeerMode> mode_{PeerMode::Answer};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<unsigned char> received_;
    std::vector<unsigned char> pending_;  // request bytes since the last match
};

}  // namespace pty_test

#endif
