/*
 * pio_watch: makes every digital port of the controller an input, then
 * prints the digital values once a second, a thousand times.
 */
#include <stdio.h>
#include <stdlib.h>

#include "demo_cli.h"
#include "halvo4.h"
#include "ostrelio.h"
#include "sleep_ms.h"

enum { kReads = 1000, kPauseMs = 1000 };

static HalvoInstance controller;

/* A failure after the link came up: report it, release the port, stop. */
static void fail(void) {
    printf("%s", controller.error);
    halvo_close(&controller);
    exit(-1);
}

/* Output nobody can read ends the watch at once, not 17 minutes later. */
static void check_output(void) {
    if (demo_output_ok()) return;
    halvo_close(&controller);
    exit(DEMO_OUTPUT_FAILED);
}

int main(int argc, char** argv) {
    unsigned int value;
    int i;

    demo_start(argc, argv,
               "Makes every digital port (PIO) of the robot's controller an input, then\n"
               "prints the digital values once a second, 1000 times (about 17 minutes).");
    ostrelio_SetOstrelVer(110);
    if (halvo_init(&controller) < 0) {
        printf("%s", controller.error);
        exit(-1);
    }
    value = 0;
    printf("setting direction to input for all PIOs...\n");
    check_output();
    if (halvo_set_pio_direction(&controller, 0) < 0) fail();
    for (i = 0; i < kReads; ++i) {
        if (halvo_read_pio(&controller, &value) < 0) fail();
        printf("digital values: %x\n", value);
        check_output();
        Sleep(kPauseMs);
    }
    if (halvo_close(&controller) < 0) fail();
    return demo_output_ok() ? 0 : DEMO_OUTPUT_FAILED;
}
