/*
 * Brings COM3 up one step at a time; a failing step goes through open_failed, which stores the
 * text and supplies the -1 that open_port returns. close_port reports 0 whatever com3_Close
 * returns.
 */
#include "open_port.h"

#include "ostrelio.h"
#include "transport.h"

namespace halvo {
namespace {

int open_failed(char* error, const char* caller, const char* what) {
    set_call_error(error, caller, what);
    return -1;
}

}  // namespace

int open_port(char* error, const char* caller) {
    if (!truth(com3_Init(1))) return open_failed(error, caller, "Initial COM3 failed.");
    if (!truth(com3_SetBaud(1))) return open_failed(error, caller, "Set BaudRate 115200 failed.");
    if (!truth(com3_SetFormat(8, 1, 2)))
        return open_failed(error, caller, "Set line parameters failed.");
    return 0;
}

int close_port() {
    com3_Close();
    return 0;
}

}  // namespace halvo
