/*
 * servo_sweep: drives ICS servo 6 directly, first in a linear sweep from
 * 5000 to 10000, then in an eased sweep back toward 5000.
 */
#include <math.h>
#include <stdio.h>

#include "demo_cli.h"
#include "halvo4.h"
#include "ostrelio.h"
#include "sleep_ms.h"

enum {
    kServoId = 6,
    kLow = 5000,
    kHigh = 10000,
    kLinearSteps = 100,
    kEasedSteps = 100,
    kPauseMs = 15
};

/* Sends one position. A servo that does not answer, answers short, or a
 * line that fails ends the sweeps: the rest would only wait out timeouts. */
static int move_to(ICSData* link, int position) {
    if (ics_pos(link, kServoId, (uint32_t)position) < 0) {
        fprintf(stderr, "Could not set position: %s\n", link->error);
        return 0;
    }
    Sleep(kPauseMs);
    return 1;
}

static int linear_sweep(ICSData* link) {
    const int step = (kHigh - kLow) / kLinearSteps;
    int position;
    for (position = kLow; position <= kHigh; position += step) {
        if (!move_to(link, position)) return 0;
    }
    return 1;
}

/* cos(i/64 + pi/2) * 5000 + 10000: falls from 10000, fast at first and
 * slowly toward 5000; truncated toward zero. */
static int eased_sweep(ICSData* link) {
    int i;
    for (i = 0; i < kEasedSteps; ++i) {
        const double x = (double)i * 0.015625 + 1.5707963267948966;
        if (!move_to(link, (int)(cos(x) * 5000.0 + 10000.0))) return 0;
    }
    return 1;
}

int main(int argc, char** argv) {
    ICSData link;
    int ok = 1;

    demo_start(argc, argv,
               "Drives ICS servo 6 directly: a linear sweep from 5000 to 10000 in steps\n"
               "of 50, then an eased sweep from 10000 back toward 5000, 15 ms a step.");
    ostrelio_SetOstrelVer(110);
    if (ics_init(&link) < 0) {
        fprintf(stderr, "Could not init: %s\n", link.error);
        ok = 0;
    }
    if (linear_sweep(&link)) {
        if (!eased_sweep(&link)) ok = 0;
    } else {
        ok = 0;
    }
    ics_close(&link);
    return ok ? 0 : -1;
}
