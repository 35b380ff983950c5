// Controller link: open, close, the exported transport and the two
// exchanges that prove the controller (acknowledge, options read).
#include "controller_link.h"

#include "open_port.h"

using halvo::controller_link;

namespace {

// Writes take their count as unsigned, so a negative count is a huge one.
std::uint64_t as_unsigned(std::int32_t count) { return static_cast<std::uint32_t>(count); }

// Reads take a signed count: zero or less reads nothing.
std::uint32_t receive_count(std::int32_t count) { return count > 0 ? static_cast<std::uint32_t>(count) : 0; }

const unsigned char kAckPacket[] = {0x04, 0xFE, 0x06, 0x08};
// Memory read of 2 bytes at 0x0000: options byte 0 and options byte 1.
const unsigned char kOptionsReadPacket[] = {0x0A, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x2C};

}  // namespace

extern "C" {

int halvo_init(HalvoInstance* link) { return halvo_init_custom(link, 1, 0, 0, 0); }

int halvo_init_custom(HalvoInstance* link, int32_t, int32_t, int32_t, int32_t) {
    link->debug = 0;
    if (halvo::open_port(link->error, "halvo_init_custom") < 0) return -1;
    const int ack = halvo_ack(link);
    if (ack < 0) return ack;
    const int options = halvo_get_options(link);
    if (options < 0) return options;
    return 0;
}

int halvo_close(HalvoInstance*) { return halvo::close_port(); }

int halvo_write(HalvoInstance* record, int32_t count) {
    const halvo::Link link = controller_link(record);
    if (!halvo::fits(link, as_unsigned(count), "write")) return -1;
    return halvo::write(link, static_cast<std::uint32_t>(count));
}

int halvo_read(HalvoInstance* record, int32_t count) {
    const halvo::Link link = controller_link(record);
    // com3_Receive takes the count as it is: a negative one is refused too.
    if (!halvo::fits(link, as_unsigned(count), "read")) return -1;
    return halvo::read(link, static_cast<std::uint32_t>(count));
}

int halvo_read_timeout(HalvoInstance* record, int32_t count, int32_t timeout_us) {
    const halvo::Link link = controller_link(record);
    if (count > 0 && !halvo::fits(link, static_cast<std::uint32_t>(count), "read_timeout")) return -1;
    return halvo::read_timeout(link, receive_count(count), timeout_us);
}

int halvo_purge(HalvoInstance* record) { return halvo::purge(controller_link(record)); }

int halvo_trx(HalvoInstance* record, int32_t send_count, int32_t reply_len) {
    const halvo::Link link = controller_link(record);
    if (!halvo::fits(link, as_unsigned(send_count), "trx")) return -1;
    if (reply_len > 0 && !halvo::fits(link, static_cast<std::uint32_t>(reply_len), "trx")) return -1;
    return halvo::exchange(link, static_cast<std::uint32_t>(send_count), receive_count(reply_len),
                           halvo::kReplyTimeoutUs);
}

int halvo_ack(HalvoInstance* link) {
    for (unsigned i = 0; i < sizeof kAckPacket; ++i) link->swap[i] = kAckPacket[i];
    const int n = halvo_trx(link, sizeof kAckPacket, 4);
    if (n < 0) return n;
    if (n == 4 && link->swap[2] == 0x06) return 0;
    halvo::set_error(link->error, "Invalid ACK byte from robot.");
    return -1;
}

int halvo_get_options(HalvoInstance* link) {
    for (unsigned i = 0; i < sizeof kOptionsReadPacket; ++i) link->swap[i] = kOptionsReadPacket[i];
    const int n = halvo_trx(link, sizeof kOptionsReadPacket, 5);
    if (n < 0) return n;
    if (n == 5 && link->swap[1] == 0x00) {
        link->options[0] = link->swap[2];
        link->options[1] = link->swap[3];
        return 0;
    }
    halvo::set_error(link->error, "Response was not an option packet");
    return -1;
}

}  // extern "C"
