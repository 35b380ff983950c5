// Opening COM3 with the robot's line settings, shared by both families.
#ifndef HALVO_OPEN_PORT_H
#define HALVO_OPEN_PORT_H

namespace halvo {

// Runs com3_Init(1), com3_SetBaud(1) (115200) and com3_SetFormat(8, 1, 2)
// (8E1), each only after the one before succeeded. On failure stores
// "ERROR: <caller>: <step> failed.\n" in error and returns -1. The port is
// left as far as it got.
int open_port(char* error, const char* caller);

// Closes COM3 whichever family opened it.
int close_port();

}  // namespace halvo

#endif
