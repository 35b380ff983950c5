// Commands that make the controller act: play and stop stored motions,
// press KRC3 remote keys, send one position to a set of servos.
#include <cstdint>

#include "controller_command.h"
#include "ostrelio.h"

using halvo::ack_reply;
using halvo::exchange_packet;
using halvo::finish_frame;
using halvo::write_memory;

namespace {

constexpr std::uint32_t kOptionsAddress = 0x000000;
// Options byte 0: bits 0x01-0x04 select the EEPROM program's state; the
// controller sets 0x08 when a called motion has ended.
constexpr unsigned char kMotionDone = 0x08;
constexpr std::uint32_t kPollDelayMs = 50;

constexpr unsigned char kMotionCall = 0x0C;
constexpr std::uint32_t kFirstMotion = 0x0BB8;
constexpr std::uint32_t kMotionStride = 0x1300;

constexpr std::uint32_t kKrc3Keys = 0x000350;

constexpr unsigned char kServoPosition = 0x10;
constexpr std::size_t kServoMaskBytes = 5;

// Stop the EEPROM program: clear 0x02 and 0x04, set 0x01, then the bytes
// the controller expects at 0x0002-0x000B while it is stopped.
int stop_eeprom(HalvoInstance* link) {
    link->options[0] = static_cast<unsigned char>((link->options[0] & 0xF9) | 0x01);
    const unsigned char data[] = {
        link->options[0], link->options[1], 0xFD, 0x03, 0, 0, 0, 0, 0, 0, 0, 0};
    return write_memory(link, kOptionsAddress, data, sizeof data,
                        ack_reply("Bad response trying to stop EEPROM."));
}

int call_motion(HalvoInstance* link, std::uint32_t motion) {
    const std::uint32_t address = motion * kMotionStride + kFirstMotion;  // low 24 bits go out
    unsigned char* frame = link->swap;
    frame[1] = kMotionCall;
    frame[2] = static_cast<unsigned char>(address & 0xFF);
    frame[3] = static_cast<unsigned char>((address >> 8) & 0xFF);
    frame[4] = static_cast<unsigned char>((address >> 16) & 0xFF);
    frame[5] = 0x00;
    finish_frame(frame, 7);
    return exchange_packet(link, 7, ack_reply("Bad response trying to call the motion."));
}

// Restart it: clear the motion-done bit 0x08 and set 0x02.
int restart_eeprom(HalvoInstance* link) {
    link->options[0] = static_cast<unsigned char>((link->options[0] & 0xF7) | 0x02);
    const unsigned char data[] = {link->options[0], link->options[1]};
    return write_memory(link, kOptionsAddress, data, sizeof data,
                        ack_reply("Bad response while trying to restart EEPROM."));
}

// Polls the options until the motion-done bit shows or the bound passes;
// running out of time is no failure.
int wait_for_motion(HalvoInstance* link, std::int32_t timeout_us) {
    const std::uint32_t start = timer_nowtime();
    const std::uint32_t limit = static_cast<std::uint32_t>(timeout_us) / 1000u + 1u;
    for (;;) {
        if (timer_nowtime() - start >= limit) return 0;
        const int result = halvo_get_options(link);
        if (result < 0) return result;
        if (link->options[0] & kMotionDone) return 0;
        delay_ms(kPollDelayMs);
    }
}

int count_bits(const unsigned char* mask) {
    int k = 0;
    for (std::size_t i = 0; i < kServoMaskBytes; ++i) {
        for (unsigned int byte = mask[i]; byte != 0; byte &= byte - 1) ++k;
    }
    return k;
}

}  // namespace

extern "C" {

// The cache is rewritten before each options write and kept when that
// write fails: it then holds what the controller was last told.
int halvo_play_motion(HalvoInstance* link, uint32_t motion, int32_t timeout_us) {
    int result = stop_eeprom(link);
    if (result != 0) return result;
    result = call_motion(link, motion);
    if (result != 0) return result;
    result = restart_eeprom(link);
    if (result != 0) return result;
    return wait_for_motion(link, timeout_us);
}

// Writes a fixed options word; the cache is deliberately left alone.
int halvo_stop_motion(HalvoInstance* link) {
    const unsigned char data[] = {0x19, 0x80};
    return write_memory(link, kOptionsAddress, data, sizeof data,
                        halvo::memory_reply(halvo::kShortReplyLength, "Response was not valid."));
}

int halvo_krc3_buttons(HalvoInstance* link, uint32_t buttons, unsigned char data1,
                       unsigned char data2, unsigned char data3, unsigned char data4) {
    // The button word goes out high byte first, unlike addresses.
    const unsigned char data[] = {static_cast<unsigned char>((buttons >> 8) & 0xFF),
                                  static_cast<unsigned char>(buttons & 0xFF),
                                  data1,
                                  data2,
                                  data3,
                                  data4};
    return write_memory(link, kKrc3Keys, data, sizeof data,
                        ack_reply("Bad response trying emulate KRC3 keypress."));
}

// One position word per selected servo; the mask goes out last byte first.
int halvo_send_ics_pos(HalvoInstance* link, const unsigned char* mask, uint32_t pos) {
    unsigned char* frame = link->swap;
    frame[1] = kServoPosition;
    for (std::size_t i = 0; i < kServoMaskBytes; ++i) frame[2 + i] = mask[kServoMaskBytes - 1 - i];
    frame[7] = 0x01;
    const int k = count_bits(mask);
    for (int j = 0; j < k; ++j) {
        frame[8 + 2 * j] = static_cast<unsigned char>(pos & 0xFF);
        frame[9 + 2 * j] = static_cast<unsigned char>((pos >> 8) & 0xFF);
    }
    const std::size_t length = 9 + 2 * static_cast<std::size_t>(k);
    finish_frame(frame, length);
    return exchange_packet(link, length,
                           halvo::ReplyRule{halvo::kShortReplyLength, halvo::kCommandIndex,
                                            kServoPosition, "Response was not valid"});
}

}  // extern "C"
