// robot_tour: the C++ API in one page. A controller link and an ICS link
// share COM3 (OSTRELIO_COM3=sim for the simulated robot); a failed call
// throws halvo::Error with the library's own message.
#include <cstdio>
#include <exception>

#include "halvo4.hpp"

int main() {
    try {
        halvo::Controller robot;  // halvo_init: acknowledge, options read
        halvo::IcsLink line;      // ics_init: joins the open port
        const auto options = robot.get_options();
        std::printf("options %02x %02x\n", options[0], options[1]);
        std::printf("AD1 %d\n", robot.read_analog(1));
        halvo::Servo servo = line.servo(6);
        std::printf("servo 6 reported %d\n", servo.pos(8000));
        try {
            robot.read_analog(11);
        } catch (const halvo::Error& error) {
            std::printf("analog 11: %s\n", error.what());
        }
    } catch (const halvo::Error& error) {  // no robot, no port: code() and message
        std::printf("robot_tour: %s (%d)\n", error.what(), error.code());
        return 1;
    } catch (const std::exception& error) {  // out of memory, a closed link used
        std::printf("robot_tour: %s\n", error.what());
        return 1;
    }
    return 0;  // the links close here, the port with the last of them
}
