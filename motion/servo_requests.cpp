/*
 * Decides which reply timeouts are accepted, words the refusal, and finds a servo's position by
 * sending a hold request up to three times.
 */
#include "servo_requests.h"

namespace halvo::motion {

ServoBus::~ServoBus() = default;

bool valid_reply_timeout(int timeout_us) {
    return timeout_us == kReplyTimeoutFromLine ||
           (timeout_us >= 0 && timeout_us <= kMaxReplyTimeoutUs);
}

std::string reply_timeout_refusal() {
    return "the reply timeout must be -1 (from the line), 0 (the commands' second) or 1-" +
           std::to_string(kMaxReplyTimeoutUs) + " us";
}

BusReply where_is(ServoBus& bus, int id) {
    BusReply r = bus.hold(id);
    bool late = r.late > 0;
    for (int tries = 1;
         tries < 3 && (r.status == BusReply::damaged || r.status == BusReply::missing); ++tries) {
        // The third request goes out only if one of the first two had late answers.
        if (tries == 2 && !late) break;
        r = bus.hold(id);
        late = late || r.late > 0;
    }
    return r;
}

}  // namespace halvo::motion
