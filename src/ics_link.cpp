// ICS link: open, close and the exported transport. The ICS calls take
// their receive counts as unsigned, so only 0 reads nothing and a negative
// count is a huge one, refused by the swap buffer's bound.
#include "ics_link.h"

#include "open_port.h"

using halvo::ics_link;

namespace {

std::uint64_t as_unsigned(std::int32_t count) { return static_cast<std::uint32_t>(count); }

}  // namespace

extern "C" {

int ics_init(ICSData* link) {
    link->debug = 0;
    return halvo::open_port(link->error, "ics_init");
}

int ics_close(ICSData*) { return halvo::close_port(); }

int ics_write(ICSData* record, int32_t count) {
    const halvo::Link link = ics_link(record);
    if (!halvo::fits(link, as_unsigned(count), "write")) return -1;
    return halvo::write(link, static_cast<std::uint32_t>(count));
}

int ics_read(ICSData* record, int32_t count) {
    const halvo::Link link = ics_link(record);
    if (!halvo::fits(link, as_unsigned(count), "read")) return -1;
    return halvo::read(link, static_cast<std::uint32_t>(count));
}

int ics_read_timeout(ICSData* record, int32_t count, int32_t timeout_us) {
    const halvo::Link link = ics_link(record);
    if (!halvo::fits(link, as_unsigned(count), "read_timeout")) return -1;
    return halvo::read_timeout(link, static_cast<std::uint32_t>(count), timeout_us);
}

int ics_purge(ICSData* record) { return halvo::purge(ics_link(record)); }

int ics_trx_timeout(ICSData* record, uint32_t send_count, uint32_t reply_len, int32_t timeout_us) {
    const halvo::Link link = ics_link(record);
    if (!halvo::fits(link, send_count, "trx_timeout") || !halvo::fits(link, reply_len, "trx_timeout"))
        return -1;
    return halvo::exchange(link, send_count, reply_len, timeout_us);
}

int ics_trx(ICSData* record, uint32_t send_count, uint32_t reply_len) {
    return ics_trx_timeout(record, send_count, reply_len, halvo::kReplyTimeoutUs);
}

}  // extern "C"
