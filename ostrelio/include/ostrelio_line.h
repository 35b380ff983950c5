/*
 * What libOstrelIO has learned about the line COM3 is: its kind and how
 * slow it is, so that the layers above can size the wait for a reply to
 * the line instead of to a constant. Not a board call: a replacement board
 * layer need not have it.
 *
 * The round trip is measured on every exchange the board layer sees: from
 * com3_Send handing the request over to the last byte of its echo. Over a
 * serial line it is the bytes' own time plus the adapter's latency; over a
 * network port it adds the network's round trip. The reply to a request
 * follows its echo by the device's answer time plus the same delays as the
 * echo had, so a reply wait of the request's round trip plus the reply's
 * own time on the line plus the device's answer time covers the line.
 */
#ifndef OSTRELIO_LINE_H
#define OSTRELIO_LINE_H

#include <stdint.h>

#if defined(_WIN32)
#if defined(OSTRELIO_BUILD)
#define OLINE_API __declspec(dllexport)
#else
#define OLINE_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define OLINE_API __attribute__((visibility("default")))
#else
#define OLINE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The kinds of line. */
#define OLINE_KIND_NONE 0    /* COM3 not open */
#define OLINE_KIND_SERIAL 1  /* a UART or a serial port of unknown make */
#define OLINE_KIND_USB 2     /* a USB serial adapter (latency_timer_ms says its hold) */
#define OLINE_KIND_PTY 3     /* a pseudo-terminal (the simulator behind a pty) */
#define OLINE_KIND_TCP 4     /* tcp://: raw bytes over the network */
#define OLINE_KIND_RFC2217 5 /* rfc2217://: telnet with the COM port option */
#define OLINE_KIND_SIM 6     /* sim: the robot inside the process */
#define OLINE_KIND_REPLAY 7  /* replay: a recorded trace */

typedef struct OlineInfo {
    /* Set by the caller to sizeof(OlineInfo): a later, longer struct keeps
     * this one's fields first, and the call fills only what size covers. */
    uint32_t size;
    int32_t kind; /* OLINE_KIND_* */
    /* A USB adapter's latency timer as its driver reports it (sysfs),
     * 0 when the line has none, -1 when it cannot be read. */
    int32_t latency_timer_ms;
    /* The last exchange's round trip in microseconds, -1 before the
     * first echo came back in full. */
    int32_t round_trip_us;
    /* The slowest round trip since the port was opened, -1 before the
     * first. */
    int32_t worst_round_trip_us;
    /* What com3_Read now waits for a byte of an echo, in milliseconds. */
    int32_t echo_wait_ms;
    /* 1 while the line is suspect: an echo did not come or did not match
     * what was sent, and nothing more goes out until it is known clean. */
    int32_t suspect;
} OlineInfo;

/* Fills info (up to info->size bytes). 1 when COM3 is open, 0 when it is
 * not (kind OLINE_KIND_NONE) or info is NULL or too short. */
OLINE_API int oline_info(OlineInfo* info);

#ifdef __cplusplus
}
#endif

#endif /* OSTRELIO_LINE_H */
