// Controller link: open, close, the exported transport and the two
// exchanges that prove the controller (acknowledge, options read). Write
// counts are taken as unsigned, receive counts as signed.
#include "halvo4_wire.h"
#include "links.h"
#include "open_port.h"

using halvo::as_unsigned;
using halvo::controller_link;
using halvo::positive_or_zero;

namespace {

const unsigned char kAckPacket[] = HALVO_ACK_PACKET;
// Memory read of 2 bytes at 0x0000: options byte 0 and options byte 1.
const unsigned char kOptionsReadPacket[] = HALVO_OPTIONS_READ_PACKET;

void load(HalvoInstance* link, const unsigned char* packet, unsigned length) {
    for (unsigned i = 0; i < length; ++i) link->swap[i] = packet[i];
}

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
    return halvo::write(controller_link(record), as_unsigned(count));
}

// com3_Receive takes the count as it is: a negative one is refused too.
int halvo_read(HalvoInstance* record, int32_t count) {
    return halvo::read(controller_link(record), as_unsigned(count));
}

int halvo_read_timeout(HalvoInstance* record, int32_t count, int32_t timeout_us) {
    return halvo::read_timeout(controller_link(record), positive_or_zero(count), timeout_us);
}

int halvo_purge(HalvoInstance* record) { return halvo::purge(controller_link(record)); }

int halvo_trx(HalvoInstance* record, int32_t send_count, int32_t reply_len) {
    return halvo::exchange(controller_link(record), "trx", as_unsigned(send_count),
                           positive_or_zero(reply_len), halvo::kReplyTimeoutUs);
}

int halvo_ack(HalvoInstance* link) {
    load(link, kAckPacket, sizeof kAckPacket);
    const int n = halvo_trx(link, sizeof kAckPacket, 4);
    if (n < 0) return n;
    if (n == 4 && link->swap[2] == 0x06) return 0;
    halvo::set_error(link->error, "Invalid ACK byte from robot.");
    return -1;
}

int halvo_get_options(HalvoInstance* link) {
    load(link, kOptionsReadPacket, sizeof kOptionsReadPacket);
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
