// The way between the host and the robot's half-duplex line, as users have
// it: a USB adapter whose latency timer holds what the robot sends and
// hands it over in USB packets, a network hop with its round trip and
// jitter, an outage that holds everything for a while and then delivers it
// at once, and bursts of noise on the line. Only times change here (and the
// noise bytes): what the robot sends and in which order stays the same.
#ifndef HALVO_SIM_LINE_H
#define HALVO_SIM_LINE_H

#include <cstdint>
#include <random>
#include <vector>

#include "options.h"

namespace sim {

// An FTDI-style adapter's bulk packet: 64 bytes, 2 of them its status.
constexpr unsigned kUsbPayload = 62;

class Line {
public:
    explicit Line(const Options& options);

    // True when bytes from the host reach the robot later than they are
    // sent (a network hop, or during an outage).
    bool holds_input(std::uint64_t now_ns) const;
    // When bytes the host sends at now_ns reach the robot; never earlier
    // than bytes sent before them.
    std::uint64_t arrival(std::uint64_t now_ns);

    // When a byte that is on the robot's line at line_ns reaches the host;
    // never earlier than the byte before it. *regroup is set when this byte
    // filled a USB packet, which then goes at once: the kUsbPayload - 1
    // bytes before it, its packet, are due at the time returned too.
    std::uint64_t delivery(std::uint64_t line_ns, bool* regroup);

    // What was on its way to the host is gone: the next byte follows
    // nothing.
    void forget_output() {
        last_delivery_ = 0;
        packet_count_ = 0;
        segment_open_ = false;
    }

    // The request count served so far, for the outage and the noise.
    void request_served(unsigned requests, std::uint64_t now_ns);
    // The noise burst that follows this request's echo; empty for none.
    std::vector<std::uint8_t> noise_burst(unsigned requests);

private:
    bool in_outage(std::uint64_t t_ns) const {
        return outage_end_ns_ != 0 && t_ns >= outage_start_ns_ && t_ns < outage_end_ns_;
    }
    std::uint64_t hop_ns();  // one way of the network hop, with its jitter

    Options options_;
    std::minstd_rand random_;
    std::uint64_t outage_start_ns_ = 0;
    std::uint64_t outage_end_ns_ = 0;  // 0: none yet
    std::uint64_t last_arrival_ = 0;
    std::uint64_t last_delivery_ = 0;
    // The USB packet being filled: when it goes, its bytes so far, and when
    // the byte before it was delivered.
    std::uint64_t packet_due_ = 0;
    unsigned packet_count_ = 0;
    std::uint64_t packet_before_ = 0;
    // The network segment going out: its one-way time, and the line time of
    // its last byte.
    bool segment_open_ = false;
    std::uint64_t segment_hop_ns_ = 0;
    std::uint64_t last_line_ns_ = 0;
};

}  // namespace sim

#endif
