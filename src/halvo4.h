/*
 * libhalvo4_COM3: the robot's controller and its ICS servos over COM3.
 *
 * Two families of calls share the one half-duplex line (115200 baud, 8E1,
 * every byte sent comes back as an echo):
 *   halvo_*  the controller: framed packets (length, command, payload, sum);
 *   ics_*    ICS servos spoken to directly.
 *
 * Every call is synchronous and takes the caller's record first. Results:
 * 0 or a value on success; -1 for a failure the call detected, with its
 * message in the record's error text; a negative result of an inner call is
 * passed up unchanged. Out-pointers may be null and are written only on
 * success. Calls that use COM3 must not overlap, whichever family.
 *
 * Set the record's debug field to non-zero after opening the link to have
 * every exchange print "send N bytes: ..." and "recv N bytes: ..." lines.
 */
#ifndef HALVO4_H
#define HALVO4_H

#include <stdint.h>

#if defined(__GNUC__)
#define HALVO_API __attribute__((visibility("default")))
#else
#define HALVO_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define HALVO_SWAP_SIZE 256
#define ICS_SWAP_SIZE 128
#define HALVO_ERROR_SIZE 128

/* One controller link. Caller-owned; natural C layout. */
typedef struct HalvoInstance {
    uint32_t reserved;                  /* never read or written by the library */
    unsigned char swap[HALVO_SWAP_SIZE];/* request built here; reply read over it */
    char error[HALVO_ERROR_SIZE];       /* text of the last failure */
    unsigned char options[2];           /* controller bytes 0x0000 and 0x0001 */
    int32_t debug;                      /* non-zero: print the exchange trace */
} HalvoInstance;

/* One direct ICS servo link. Caller-owned; natural C layout. */
typedef struct ICSData {
    uint32_t reserved;                  /* never read or written by the library */
    unsigned char swap[ICS_SWAP_SIZE];  /* request built here; reply read over it */
    char error[HALVO_ERROR_SIZE];       /* text of the last failure */
    unsigned char debug;                /* non-zero: print the exchange trace */
} ICSData;

/* ---- Controller link and transport ---------------------------------- */

/* Opens COM3 at 115200 8E1, clears debug, runs halvo_ack and
 * halvo_get_options. 0, or -1 / the failing step's result. A failed open
 * leaves the port as far as it got: call halvo_close to give up. */
HALVO_API int halvo_init(HalvoInstance* link);
/* As halvo_init; the four integers are not used. */
HALVO_API int halvo_init_custom(HalvoInstance* link, int32_t a, int32_t b, int32_t c, int32_t d);
/* Closes COM3 (either family's link). Always 0. */
HALVO_API int halvo_close(HalvoInstance* link);
/* Sends swap[0..count) and reads back its echo. count, or -1
 * ("Write to COM3 failed.", "Clear loopback failed.",
 * "Count exceeds swap buffer."). */
HALVO_API int halvo_write(HalvoInstance* link, int32_t count);
/* Reads exactly count bytes into swap. count, or -1. */
HALVO_API int halvo_read(HalvoInstance* link, int32_t count);
/* Reads up to count bytes into swap until more than
 * (timeout_us + 999) / 1000 ms pass. Bytes received (0 when count <= 0),
 * or -1 on a failed byte read. Running out of time is no failure. */
HALVO_API int halvo_read_timeout(HalvoInstance* link, int32_t count, int32_t timeout_us);
/* Empties both FIFOs. 0, or -1 ("Fail to clear FIFO."). */
HALVO_API int halvo_purge(HalvoInstance* link);
/* One exchange: purge, write send_count bytes with echo read-back, collect
 * up to reply_len bytes within one second. Bytes received, or negative. */
HALVO_API int halvo_trx(HalvoInstance* link, int32_t send_count, int32_t reply_len);
/* Sends 04 FE 06 08; 0 when 4 bytes come back with 0x06 at byte 2, else -1
 * "Invalid ACK byte from robot.". */
HALVO_API int halvo_ack(HalvoInstance* link);
/* Reads controller bytes 0x0000-0x0001 into options. 0, or -1
 * "Response was not an option packet" (options kept). */
HALVO_API int halvo_get_options(HalvoInstance* link);

/* ---- Controller memory ---------------------------------------------- */

/* Sum of the two 16-bit signed words of analog port 0-10 into *value. */
HALVO_API int halvo_read_analog(HalvoInstance* link, int* value, unsigned int port);
/* PIO value bits (AND 0x2F) into *value. */
HALVO_API int halvo_read_pio(HalvoInstance* link, unsigned int* value);
/* Writes the PIO direction bits (AND 0x2F); a cleared bit is an input. */
HALVO_API int halvo_set_pio_direction(HalvoInstance* link, unsigned int direction);
/* PIO direction bits (AND 0x2F) into *direction. */
HALVO_API int halvo_get_pio_direction(HalvoInstance* link, unsigned int* direction);
/* Writes the PIO value bits (AND 0x2F). */
HALVO_API int halvo_write_pio(HalvoInstance* link, unsigned int value);
/* Writes counter 0-10. */
HALVO_API int halvo_set_counter(HalvoInstance* link, unsigned int counter, unsigned char value);
/* Reads counter 0-10 into *value. */
HALVO_API int halvo_get_counter(HalvoInstance* link, unsigned char* value, unsigned int counter);
/* The 16-bit word at byte field (0-57) of servo table entry index (0-34):
 * 0-65535, or negative on failure. */
HALVO_API int halvo_get_servo_data(HalvoInstance* link, unsigned int index, unsigned int field);
HALVO_API int halvo_get_servo_pos(HalvoInstance* link, unsigned int index);
HALVO_API int halvo_get_servo_id(HalvoInstance* link, unsigned int index);
HALVO_API int halvo_get_servo_setpos(HalvoInstance* link, unsigned int index);
HALVO_API int halvo_get_servo_trim(HalvoInstance* link, unsigned int index);

/* ---- Motions and remote --------------------------------------------- */

/* Stops the EEPROM program, calls stored motion `motion`, restarts the
 * EEPROM and waits up to timeout_us / 1000 + 1 ms, polling the options
 * every 50 ms, for bit 0x08 of options byte 0. Uses the cached options. */
HALVO_API int halvo_play_motion(HalvoInstance* link, uint32_t motion, int32_t timeout_us);
/* Writes options 0x19 0x80 into the controller (cache untouched). */
HALVO_API int halvo_stop_motion(HalvoInstance* link);
/* Emulates a KRC3 key press: button word (low 16 bits) and four bytes. */
HALVO_API int halvo_krc3_buttons(HalvoInstance* link, uint32_t buttons, unsigned char data1,
                                 unsigned char data2, unsigned char data3, unsigned char data4);
/* Sends position pos (low 16 bits) to every servo selected by the 40-bit
 * mask[0..4]; the caller's mask is left as it was. */
HALVO_API int halvo_send_ics_pos(HalvoInstance* link, const unsigned char* mask, uint32_t pos);

/* ---- Packet utilities (no I/O, no message) -------------------------- */

/* 0 when swap[n] is the 8-bit sum of swap[0..n), else -1 (also for n
 * outside 0-255). */
HALVO_API int halvo_verify_checksum(HalvoInstance* link, int32_t n);
/* Loads swap from hexadecimal text, skipping non-digits; zero-fills the
 * rest. Complete digit pairs, or -1 (text null or over 512 digits; swap
 * left as it was). */
HALVO_API int halvo_load_asciihex(HalvoInstance* link, const char* text);

/* ---- ICS link and transport ----------------------------------------- */

/* Opens COM3 at 115200 8E1 and clears debug; sends nothing. */
HALVO_API int ics_init(ICSData* link);
/* Closes COM3 (either family's link). Always 0. */
HALVO_API int ics_close(ICSData* link);
HALVO_API int ics_write(ICSData* link, int32_t count);
HALVO_API int ics_read(ICSData* link, int32_t count);
/* As halvo_read_timeout, the count taken as unsigned. */
HALVO_API int ics_read_timeout(ICSData* link, int32_t count, int32_t timeout_us);
HALVO_API int ics_purge(ICSData* link);
/* One exchange; zero-fills swap[0..reply_len) before collecting. */
HALVO_API int ics_trx_timeout(ICSData* link, uint32_t send_count, uint32_t reply_len, int32_t timeout_us);
/* ics_trx_timeout with one second. */
HALVO_API int ics_trx(ICSData* link, uint32_t send_count, uint32_t reply_len);

/* ---- ICS servo commands --------------------------------------------- */

/* Sets servo id (0-31) to pos (0-16383); returns the position it reports. */
HALVO_API int ics_pos(ICSData* link, uint32_t id, uint32_t pos);
/* Holds the servo where it is; returns its position. */
HALVO_API int ics_hold(ICSData* link, uint32_t id);
/* Sets the servo free; returns its position. */
HALVO_API int ics_free(ICSData* link, uint32_t id);
HALVO_API int ics_get_stretch(ICSData* link, uint32_t id);
HALVO_API int ics_get_speed(ICSData* link, uint32_t id);
HALVO_API int ics_get_current(ICSData* link, uint32_t id);
/* stretch 1-127; returns the value the servo echoes. */
HALVO_API int ics_set_stretch(ICSData* link, uint32_t id, unsigned char stretch);
/* speed 1-127. */
HALVO_API int ics_set_speed(ICSData* link, uint32_t id, unsigned char speed);
/* limit 1-63. */
HALVO_API int ics_set_current_limit(ICSData* link, uint32_t id, unsigned char limit);
/* ID of the one servo on the line (0-31). */
HALVO_API int ics_get_id(ICSData* link);
/* Gives the one servo on the line the ID id (0-31). */
HALVO_API int ics_set_id(ICSData* link, uint32_t id);

#ifdef __cplusplus
}
#endif

#endif /* HALVO4_H */
