/*
 * analog_probe PORT COUNT: opens the controller link and reads analog
 * input PORT COUNT times, printing each value; the programs that differ
 * from a recording by one port or one call in the replay tests.
 */
#include <stdio.h>
#include <stdlib.h>

#include "halvo4.h"

int main(int argc, char** argv) {
    HalvoInstance link;
    int port;
    int count;
    int i;

    if (argc != 3) {
        fprintf(stderr, "usage: analog_probe PORT COUNT\n");
        return 2;
    }
    port = atoi(argv[1]);
    count = atoi(argv[2]);
    if (halvo_init(&link) < 0) {
        printf("%s\n", link.error);
        return 1;
    }
    for (i = 0; i < count; ++i) {
        int value = 0;
        if (halvo_read_analog(&link, &value, port) < 0) {
            printf("%s\n", link.error);
            return 1;
        }
        printf("%d\n", value);
    }
    halvo_close(&link);
    return 0;
}
