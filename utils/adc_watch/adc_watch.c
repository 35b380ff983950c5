/*
 * adc_watch: reads analog input 1 of the controller a thousand times, as
 * fast as the link allows, and prints each value.
 */
#include <stdio.h>
#include <stdlib.h>

#include "demo_cli.h"
#include "halvo4.h"
#include "ostrelio.h"

enum { kReads = 1000, kPort = 1 };

static HalvoInstance controller;

int main(int argc, char** argv) {
    int value;
    int i;

    demo_start(argc, argv,
               "Reads analog input 1 (AD1) of the robot's controller 1000 times, as fast\n"
               "as the link allows, and prints each value.");
    ostrelio_SetOstrelVer(110);
    if (halvo_init(&controller) < 0) {
        printf("%s", controller.error);
        exit(-1);
    }
    value = 0;
    for (i = 0; i < kReads; ++i) {
        if (halvo_read_analog(&controller, &value, kPort) < 0) {
            printf("%s", controller.error);
            exit(-1);
        }
        printf("Analog value of AD1: %d\n", value);
        if (!demo_output_ok()) {
            halvo_close(&controller);
            return DEMO_OUTPUT_FAILED;
        }
    }
    /* The readings are done; a failed close is worth a word, not a failure. */
    if (halvo_close(&controller) < 0) printf("%s", controller.error);
    return demo_output_ok() ? 0 : DEMO_OUTPUT_FAILED;
}
