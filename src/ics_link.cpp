// ICS link: open, close and the exported transport. The ICS calls take
// every count as unsigned, so only 0 reads nothing and a negative count is
// a huge one, refused by the swap buffer's bound.
#include "links.h"
#include "open_port.h"

using halvo::as_unsigned;
using halvo::ics_link;

extern "C" {

int ics_init(ICSData* link) {
    link->debug = 0;
    return halvo::open_port(link->error, "ics_init");
}

int ics_close(ICSData*) { return halvo::close_port(); }

int ics_write(ICSData* record, int32_t count) {
    return halvo::write(ics_link(record), as_unsigned(count));
}

int ics_read(ICSData* record, int32_t count) {
    return halvo::read(ics_link(record), as_unsigned(count));
}

int ics_read_timeout(ICSData* record, int32_t count, int32_t timeout_us) {
    return halvo::read_timeout(ics_link(record), as_unsigned(count), timeout_us);
}

int ics_purge(ICSData* record) { return halvo::purge(ics_link(record)); }

int ics_trx_timeout(ICSData* record, uint32_t send_count, uint32_t reply_len, int32_t timeout_us) {
    return halvo::exchange(ics_link(record), "trx_timeout", send_count, reply_len, timeout_us);
}

int ics_trx(ICSData* record, uint32_t send_count, uint32_t reply_len) {
    return ics_trx_timeout(record, send_count, reply_len, halvo::kReplyTimeoutUs);
}

}  // extern "C"
