// Until the motion engine is part of the build this file stands in for it
// with the least that lets the page work: a presence test per ID with a
// short reply timeout, and a goto that sends the target at once (the servo
// then moves at its own speed). Both go once the engine is linked.
#include "motion_adapter.h"

namespace console::motion {

std::vector<ServoReading> scan(halvo::IcsLink& link) {
    std::vector<ServoReading> found;
    for (int id = 0; id <= 31; ++id) {
        const auto id_bits = static_cast<unsigned char>(0xA0 | id);
        const halvo::Bytes reply = link.trx_timeout({id_bits, 0x01}, 3, 3000);
        if (reply.size() < 3 || (reply[0] | 0x80) != id_bits) continue;
        ServoReading servo{};
        servo.id = id;
        servo.stretch = reply[2];
        servo.speed = link.get_speed(static_cast<unsigned>(id));
        servo.current = link.get_current(static_cast<unsigned>(id));
        servo.position = link.hold(static_cast<unsigned>(id));
        found.push_back(servo);
    }
    return found;
}

int go_to(halvo::IcsLink& link, int id, int target, double /*duration_ms*/) {
    return link.pos(static_cast<unsigned>(id), static_cast<unsigned>(target));
}

}  // namespace console::motion
