/*
 * Runs single library calls with random arguments and judges each against a model of the robot. An
 * entry in the table draws its arguments, writes what the robot will hold into RobotState, makes
 * the call, and turns the result into an Outcome. The model changes before the call is made,
 * because a request counts even if its reply is lost. Failures carry the library's error text,
 * which the soak run looks up in the entry's messages; successes carry whether the value matched
 * the model.
 */
#include "calls.h"

#include <sstream>

namespace soak {
namespace {

// The ICS calls that name a servo all speak to this one. ics_set_id writes the same ID back, so
// the servo goes on answering to it.
constexpr int kServo = 6;
// ics_pos asks for the place where the servo already stands. It therefore never moves, and
// ics_pos, ics_hold and ics_free can all expect this one value at any time.
constexpr unsigned kServoPosition = 7500;

// Both ends are included, and low must not be above high.
unsigned pick(Rng& rng, unsigned low, unsigned high) {
    return std::uniform_int_distribution<unsigned>(low, high)(rng);
}
// Drawn as unsigned and then narrowed, since the standard distribution is not defined for 8-bit
// types.
std::uint8_t any_byte(Rng& rng) { return static_cast<std::uint8_t>(pick(rng, 0, 255)); }

// A negative result is a failure and anything from 0 up a success. The text is copied into the
// Outcome at once, so a later call on the same link cannot change it.
Outcome result_of(const char* error, int result) {
    Outcome o;
    o.ok = result >= 0;
    if (!o.ok) o.error = error;
    return o;
}
Outcome controller(const Link& l, int result) { return result_of(l.halvo.error, result); }

// A failed call passes through untouched, as got then means nothing. A wrong value leaves ok set
// and clears only value_right, so the soak run can tell a wrong answer from a failure.
Outcome expect(Outcome o, long got, long want) {
    if (!o.ok || got == want) return o;
    std::ostringstream text;
    text << "got " << got << ", expected " << want;
    o.value_right = false;
    o.got_expected = text.str();
    return o;
}
// A call whose result is the value.
Outcome controller_value(const Link& l, int result, long want) {
    // The result is both status and value, so this fits only calls whose values are never
    // negative.
    return expect(controller(l, result), result, want);
}
Outcome ics_value(const Link& l, int result, long want) {
    return expect(result_of(l.ics.error, result), result, want);
}

Outcome options_read(const Link& l, RobotState& m, Outcome o) {
    if (!o.ok) return o;
    const std::array<std::uint8_t, 2> got{l.halvo.options[0], l.halvo.options[1]};
    // While the options are unknown, the first successful read is taken as the truth and agrees
    // with itself; later reads must then match it. A failed read has returned above and leaves
    // them unknown.
    if (!m.options) m.options = got;  // after a motion its bits are the controller's
    // Joins the two bytes into one number for expect: 0x4D and 0x80 give 0x4D80.
    const auto word = [](const std::array<std::uint8_t, 2>& w) { return w[0] << 8 | w[1]; };
    return expect(o, word(got), word(*m.options));
}

// Messages are compared as whole strings, so each must match the library's to the last character.
// Some calls below end this same sentence with a full stop and need their own entry.
const char* const kNotValid = "Response was not valid";
const char* const kNoResponse = "No response from servo.";
const char* const kIncomplete = "Incomplete response from servo.";
// Must stay above kCalls, which copies it while the file's globals are set up in order.
const std::vector<std::string> kIcsMessages = {kNoResponse, kIncomplete};

// The soak run picks entries by index, so adding or moving one changes what a given seed does. The
// lambdas capture nothing, which lets them be stored as plain function pointers.
const std::vector<Call> kCalls = {
    {"halvo_ack",
     false,
     {"Invalid ACK byte from robot."},
     [](Link& l, RobotState&, Rng&) { return controller(l, halvo_ack(&l.halvo)); }},
    {"halvo_get_options",
     false,
     {"Response was not an option packet"},
     [](Link& l, RobotState& m, Rng&) {
         return options_read(l, m, controller(l, halvo_get_options(&l.halvo)));
     }},
    {"halvo_read_analog",
     false,
     {"Response was not analog values"},
     [](Link& l, RobotState&, Rng& rng) {
         const unsigned port = pick(rng, 0, 10);
         // No port may give -1, so a call that reports success without storing a value is caught,
         // even on port 0, where 0 is due.
         int value = -1;
         const Outcome o = controller(l, halvo_read_analog(&l.halvo, &value, port));
         // Port 1 swings by 300 around 512, plus 1 from its second word;
         // the others carry 17 x the port number.
         if (port == 1) return expect(o, value >= 213 && value <= 813, true);
         return expect(o, value, 17 * port);
     }},
    {"halvo_read_pio",
     false,
     {"Response was not digital values"},
     [](Link& l, RobotState& m, Rng&) {
         // Only bits set as outputs are compared. With direction 0x05 and outputs 0x0C, both sides
         // come to 0x04.
         unsigned bits = 0;
         const Outcome o = controller(l, halvo_read_pio(&l.halvo, &bits));
         // The inputs count on their own; the outputs read back.
         return expect(o, bits & m.pio_direction, m.pio_outputs & m.pio_direction);
     }},
    {"halvo_set_pio_direction",
     false,
     {kNotValid},
     [](Link& l, RobotState& m, Rng& rng) {
         const unsigned direction = pick(rng, 0, 0x3F);
         // Bit 4 is not kept: a direction of 0x3F reads back as 0x2F. The call still sends the
         // full value.
         m.pio_direction = direction & 0x2F;
         return controller(l, halvo_set_pio_direction(&l.halvo, direction));
     }},
    {"halvo_get_pio_direction",
     false,
     {"Response was invalid"},
     [](Link& l, RobotState& m, Rng&) {
         // The model never holds more than 0x2F, so a value left unwritten cannot pass.
         unsigned direction = 0xFF;
         const Outcome o = controller(l, halvo_get_pio_direction(&l.halvo, &direction));
         return expect(o, direction, m.pio_direction);
     }},
    {"halvo_write_pio",
     false,
     {kNotValid},
     [](Link& l, RobotState& m, Rng& rng) {
         const unsigned value = pick(rng, 0, 0x3F);
         // The same mask as for the direction: bit 4 is sent but not expected back.
         m.pio_outputs = value & 0x2F;
         return controller(l, halvo_write_pio(&l.halvo, value));
     }},
    {"halvo_set_counter",
     false,
     {kNotValid},
     [](Link& l, RobotState& m, Rng& rng) {
         const unsigned counter = pick(rng, 0, 10);
         const std::uint8_t value = any_byte(rng);
         m.counters[counter] = value;
         return controller(l, halvo_set_counter(&l.halvo, counter, value));
     }},
    {"halvo_get_counter",
     false,
     {"Response was not valid."},
     [](Link& l, RobotState& m, Rng& rng) {
         const unsigned counter = pick(rng, 0, 10);
         unsigned char value = 0;
         const Outcome o = controller(l, halvo_get_counter(&l.halvo, &value, counter));
         return expect(o, value, m.counters[counter]);
     }},
    {"halvo_get_servo_id",
     false,
     {kNotValid},
     [](Link& l, RobotState&, Rng& rng) {
         // Each of the 35 places, 0 to 34, holds its own index as servo ID.
         const unsigned index = pick(rng, 0, 34);
         return controller_value(l, halvo_get_servo_id(&l.halvo, index), index);
     }},
    {"halvo_get_servo_setpos",
     false,
     {kNotValid},
     [](Link& l, RobotState& m, Rng& rng) {
         const unsigned index = pick(rng, 0, 34);
         return controller_value(l, halvo_get_servo_setpos(&l.halvo, index),
                                 m.set_positions[index]);
     }},
    {"halvo_get_servo_trim",
     false,
     {kNotValid},
     [](Link& l, RobotState&, Rng& rng) {
         // No call in this table writes a trim, so 0 is due at every index.
         return controller_value(l, halvo_get_servo_trim(&l.halvo, pick(rng, 0, 34)), 0);
     }},
    {"halvo_send_ics_pos",
     false,
     {kNotValid},
     [](Link& l, RobotState& m, Rng& rng) {
         unsigned char mask[5];
         for (unsigned char& b : mask)
             b = static_cast<unsigned char>(pick(rng, 0, 255) & pick(rng, 0, 255));
         const std::uint32_t pos = pick(rng, 0, 0xFFFF);
         // Servo 10, for example, is bit 2 of mask byte 1. The mask has 40 bits and the model 35
         // servos, so the top five bits change nothing here.
         for (unsigned servo = 0; servo < m.set_positions.size(); ++servo)
             if (mask[servo / 8] & (1u << (servo % 8)))
                 m.set_positions[servo] = static_cast<std::uint16_t>(pos);
         return controller(l, halvo_send_ics_pos(&l.halvo, mask, pos));
     }},
    {"halvo_krc3_buttons",
     false,
     {"Bad response trying emulate KRC3 keypress."},
     [](Link& l, RobotState&, Rng& rng) {
         return controller(l, halvo_krc3_buttons(&l.halvo, pick(rng, 0, 0xFFFF), any_byte(rng),
                                                 any_byte(rng), any_byte(rng), any_byte(rng)));
     }},
    {"halvo_play_motion",
     false,
     {"Bad response trying to stop EEPROM.", "Bad response trying to call the motion.",
      "Bad response while trying to restart EEPROM.", "Response was not an option packet"},
     [](Link& l, RobotState& m, Rng& rng) {
         // Forgotten before the call, since even a motion that fails partway may have changed
         // them. The next successful read fills them in again.
         m.options.reset();  // the motion's bits are the controller's to set
         return controller(l, halvo_play_motion(&l.halvo, pick(rng, 0, 3), 2000000));
     }},
    {"halvo_stop_motion",
     false,
     {"Response was not valid."},
     [](Link& l, RobotState& m, Rng&) {
         // Stopping leaves known options, so the model is certain again after a motion.
         m.options = std::array<std::uint8_t, 2>{0x19, 0x80};
         return controller(l, halvo_stop_motion(&l.halvo));
     }},
    {"ics_pos", true, kIcsMessages,
     [](Link& l, RobotState&, Rng&) {
         return ics_value(l, ics_pos(&l.ics, kServo, kServoPosition), kServoPosition);
     }},
    {"ics_hold", true, kIcsMessages,
     [](Link& l, RobotState&, Rng&) {
         return ics_value(l, ics_hold(&l.ics, kServo), kServoPosition);
     }},
    {"ics_free", true, kIcsMessages,
     [](Link& l, RobotState&, Rng&) {
         return ics_value(l, ics_free(&l.ics, kServo), kServoPosition);
     }},
    {"ics_get_stretch", true, kIcsMessages,
     [](Link& l, RobotState& m, Rng&) {
         return ics_value(l, ics_get_stretch(&l.ics, kServo), m.stretch);
     }},
    {"ics_get_speed", true, kIcsMessages,
     [](Link& l, RobotState& m, Rng&) {
         return ics_value(l, ics_get_speed(&l.ics, kServo), m.speed);
     }},
    {"ics_get_current", true, kIcsMessages,
     [](Link& l, RobotState&, Rng&) {
         return ics_value(l, ics_get_current(&l.ics, kServo), 2);  // standing still
     }},
    {"ics_set_stretch", true, kIcsMessages,
     [](Link& l, RobotState& m, Rng& rng) {
         // The reply must repeat the new value, and ics_get_stretch must give it from then on,
         // even if this reply is lost.
         m.stretch = static_cast<std::uint8_t>(pick(rng, 1, 127));
         return ics_value(l, ics_set_stretch(&l.ics, kServo, m.stretch), m.stretch);
     }},
    {"ics_set_speed", true, kIcsMessages,
     [](Link& l, RobotState& m, Rng& rng) {
         m.speed = static_cast<std::uint8_t>(pick(rng, 1, 127));
         return ics_value(l, ics_set_speed(&l.ics, kServo, m.speed), m.speed);
     }},
    {"ics_set_current_limit", true, kIcsMessages,
     [](Link& l, RobotState&, Rng& rng) {
         // Not kept in the model: ics_get_current reads the current drawn, not this limit.
         const auto limit = static_cast<unsigned char>(pick(rng, 1, 63));
         return ics_value(l, ics_set_current_limit(&l.ics, kServo, limit), limit);
     }},
    {"ics_get_id", true, kIcsMessages,
     [](Link& l, RobotState&, Rng&) { return ics_value(l, ics_get_id(&l.ics), kServo); }},
    {"ics_set_id", true, kIcsMessages,
     [](Link& l, RobotState&, Rng&) { return ics_value(l, ics_set_id(&l.ics, kServo), kServo); }},
};

const Call kInit = {"halvo_init",
                    false,
                    {"ERROR: halvo_init_custom: Initial COM3 failed.\n",
                     "ERROR: halvo_init_custom: Set BaudRate 115200 failed.\n",
                     "ERROR: halvo_init_custom: Set line parameters failed.\n",
                     "Invalid ACK byte from robot.", "Response was not an option packet"},
                    [](Link& l, RobotState& m, Rng&) {
                        const int result = halvo_init(&l.halvo);
                        // ics_init runs only once halvo_init has succeeded, and its failure is
                        // reported with the ICS side's own text.
                        if (result == 0 && ics_init(&l.ics) != 0) return result_of(l.ics.error, -1);
                        // The options that halvo_init has read are checked like those of
                        // halvo_get_options; a failed result passes through unchanged.
                        return options_read(l, m, controller(l, result));
                    }};

// The family name is the prefix of the library's function names, as in halvo_purge. The closing
// newline is part of each message and of the comparison.
std::vector<std::string> transport(const char* family) {
    const std::string f = family;
    return {"ERROR: " + f + "_purge: Fail to clear FIFO.\n",
            "ERROR: " + f + "_write: Write to COM3 failed.\n",
            "ERROR: " + f + "_write: Clear loopback failed.\n",
            "ERROR: " + f + "_read_timeout: Read from COM3 failed.\n"};
}

}  // namespace

const std::vector<Call>& calls() { return kCalls; }
const Call& init_call() { return kInit; }

const std::vector<std::string>& transport_messages(bool ics) {
    // Built once, at the first call, and kept to the end of the program, so the returned reference
    // stays valid.
    static const std::vector<std::string> controller_family = transport("halvo");
    static const std::vector<std::string> ics_family = transport("ics");
    return ics ? ics_family : controller_family;
}

}  // namespace soak
