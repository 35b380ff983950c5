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

/*
 * HALVO_API marks the exported calls: on Windows dllexport while the DLL
 * itself is built (HALVO4_BUILD) and dllimport for its users; elsewhere
 * default visibility in a library built with everything else hidden. Every
 * call has C linkage and the platform's C calling convention (cdecl; on
 * 64-bit Windows the one x64 convention), as with any C function.
 */
#if defined(_WIN32)
#if defined(HALVO4_BUILD)
#define HALVO_API __declspec(dllexport)
#else
#define HALVO_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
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
    uint32_t reserved;                   /* never read or written by the library */
    unsigned char swap[HALVO_SWAP_SIZE]; /* request built here; reply read over it */
    char error[HALVO_ERROR_SIZE];        /* text of the last failure */
    unsigned char options[2];            /* controller bytes 0x0000 and 0x0001 */
    int32_t debug;                       /* non-zero: print the exchange trace */
} HalvoInstance;

/* One direct ICS servo link. Caller-owned; natural C layout. */
typedef struct ICSData {
    uint32_t reserved;                 /* never read or written by the library */
    unsigned char swap[ICS_SWAP_SIZE]; /* request built here; reply read over it */
    char error[HALVO_ERROR_SIZE];      /* text of the last failure */
    unsigned char debug;               /* non-zero: print the exchange trace */
} ICSData;

/* ---- Controller link and transport ----------------------------------
 * Controller replies are judged by their byte count and one content byte,
 * never by their length byte or checksum (see halvo_verify_checksum).
 * Every exchange waits at most a little over one second for its reply; a
 * reply that does not come counts as a short one, not as a line failure.
 * Transport messages end with a newline, protocol messages do not. */

/* Clears debug, opens COM3 (com3_Init(1), com3_SetBaud(1) = 115200,
 * com3_SetFormat(8, 1, 2) = 8E1), then runs halvo_ack and
 * halvo_get_options. 0; -1 with "ERROR: halvo_init_custom: Initial COM3
 * failed.\n", "... Set BaudRate 115200 failed.\n" or "... Set line
 * parameters failed.\n"; or the failing exchange's result. A failed open
 * leaves the port as far as it got: call halvo_close to give up. */
HALVO_API int halvo_init(HalvoInstance* link);
/* As halvo_init; the four integers are not used. */
HALVO_API int halvo_init_custom(HalvoInstance* link, int32_t a, int32_t b, int32_t c, int32_t d);
/* Closes COM3, whichever family opened it; the record is not used.
 * Always 0. */
HALVO_API int halvo_close(HalvoInstance* link);
/* Sends swap[0..count) and reads back and discards its echo, one byte per
 * byte sent. count; -1 with "ERROR: halvo_write: Write to COM3 failed.\n",
 * "ERROR: halvo_write: Clear loopback failed.\n" (echo missing) or
 * "ERROR: halvo_write: Count exceeds swap buffer.\n" (count above 256 or
 * negative; nothing sent). */
HALVO_API int halvo_write(HalvoInstance* link, int32_t count);
/* Reads exactly count bytes into swap. count; -1 with "ERROR: halvo_read:
 * Read from COM3 failed.\n" or "... Count exceeds swap buffer.\n". */
HALVO_API int halvo_read(HalvoInstance* link, int32_t count);
/* Reads up to count bytes into swap, one per poll of the receive FIFO,
 * until they are in or the board clock shows more than
 * (timeout_us + 999) / 1000 ms (unsigned) elapsed. The bytes received, 0 at
 * once when count <= 0; running out of time is no failure. -1 with
 * "ERROR: halvo_read_timeout: Read from COM3 failed.\n" or "... Count
 * exceeds swap buffer.\n" (count above 256). */
HALVO_API int halvo_read_timeout(HalvoInstance* link, int32_t count, int32_t timeout_us);
/* Empties the receive FIFO, then the transmit FIFO. 0; -1 with
 * "ERROR: halvo_purge: Fail to clear FIFO.\n". */
HALVO_API int halvo_purge(HalvoInstance* link);
/* One exchange: purge, send swap[0..send_count) with echo read-back, print
 * the send line of the debug trace, collect up to reply_len bytes into swap
 * within one second, print the receive line. The reply count (bytes past it
 * keep the request); negative with the purge's or write's message, or
 * "ERROR: halvo_trx: Count exceeds swap buffer.\n" (either count above 256
 * or a negative send count; nothing sent). */
HALVO_API int halvo_trx(HalvoInstance* link, int32_t send_count, int32_t reply_len);
/* Sends 04 FE 06 08 and expects 4 bytes with 0x06 at byte 2. 0; -1 with
 * "Invalid ACK byte from robot." (also when nothing came); or the
 * exchange's negative result. */
HALVO_API int halvo_ack(HalvoInstance* link);
/* Sends the memory read of 2 bytes at 0x0000 (0A 00 20 00 00 00 00 00 02 2C)
 * and expects 5 bytes with 0x00 at byte 1; options[0], options[1] = reply
 * bytes 2 and 3. 0; -1 with "Response was not an option packet" (options
 * kept); or the exchange's negative result. */
HALVO_API int halvo_get_options(HalvoInstance* link);

/* ---- Controller memory -----------------------------------------------
 * Memory reads send 0A 00 20 00 00 00 addr_lo addr_hi count sum and accept
 * 3 + count bytes with 0x00 at byte 1, data from byte 2. Memory writes send
 * (7 + k) 00 02 addr_lo addr_mid addr_hi data... sum and accept 4 bytes
 * with 0x00 at byte 1. An argument out of range stores its message and
 * sends nothing; an out-pointer is written only on success and may be
 * null. Failures: -1 with the message named, or the exchange's negative
 * result. */

/* Reads the two words of analog port 0-10 (at 0x0022 + 2 * port, then at
 * 0x000C + 2 * port), each a 16-bit two's-complement number, and stores
 * their sum (-65536 to 65534) in *value. "Invalid analog port number";
 * "Response was not analog values" (the second read is not sent when the
 * first fails). */
HALVO_API int halvo_read_analog(HalvoInstance* link, int* value, unsigned int port);
/* Reads 2 bytes at 0x003A; *value = the first AND 0x2F (the ports are bits
 * 0-3 and 5). "Response was not digital values". */
HALVO_API int halvo_read_pio(HalvoInstance* link, unsigned int* value);
/* Writes direction AND 0x2F, 0x00 at 0x0038 (9 bytes: 09 00 02 38 00 00 d 00
 * sum); a cleared bit makes that port an input. "Response was not valid". */
HALVO_API int halvo_set_pio_direction(HalvoInstance* link, unsigned int direction);
/* Reads 2 bytes at 0x0038; *direction = the first AND 0x2F.
 * "Response was invalid". */
HALVO_API int halvo_get_pio_direction(HalvoInstance* link, unsigned int* direction);
/* Writes value AND 0x2F, 0x00 at 0x003A (9 bytes). "Response was not
 * valid". */
HALVO_API int halvo_write_pio(HalvoInstance* link, unsigned int value);
/* Writes the one byte of counter 0-10 at 0x0457 + counter (8 bytes:
 * 08 00 02 57+c 04 00 value sum). "Invalid counter number"; "Response was
 * not valid". */
HALVO_API int halvo_set_counter(HalvoInstance* link, unsigned int counter, unsigned char value);
/* Reads 1 byte at 0x0457 + counter (0-10) into *value. "Invalid counter
 * number"; "Response was not valid." (with a full stop). */
HALVO_API int halvo_get_counter(HalvoInstance* link, unsigned char* value, unsigned int counter);
/* Reads the little-endian word at 0x0090 + 20 * index + field of the servo
 * table (index 0-34, field 0-57; fields past 19 reach into later entries).
 * The word, 0-65535; -1 with "Invalid servo index", then "Invalid servo
 * field", or "Response was not valid". */
HALVO_API int halvo_get_servo_data(HalvoInstance* link, unsigned int index, unsigned int field);
/* halvo_get_servo_data with field 4: the servo's position word. */
HALVO_API int halvo_get_servo_pos(HalvoInstance* link, unsigned int index);
/* The servo's ID, entry byte 1 alone (0-255); reads the word at field 1. */
HALVO_API int halvo_get_servo_id(HalvoInstance* link, unsigned int index);
/* halvo_get_servo_data with field 6: the position the servo is set to. */
HALVO_API int halvo_get_servo_setpos(HalvoInstance* link, unsigned int index);
/* halvo_get_servo_data with field 2: the servo's trim word. */
HALVO_API int halvo_get_servo_trim(HalvoInstance* link, unsigned int index);

/* ---- Motions and remote ----------------------------------------------
 * No argument is checked: every motion number, button word, mask and
 * position is sent. Each packet expects a 4-byte reply. */

/* Plays stored motion `motion` and waits for it, using the cached options
 * (current after halvo_init or halvo_get_options):
 * 1. options[0] = (options[0] & 0xF9) | 0x01, then a 12-byte memory write
 *    at 0x0000 (options[0], options[1], FD 03, eight 00); reply byte 2 must
 *    be 0x06, else "Bad response trying to stop EEPROM.";
 * 2. the call 07 0C a0 a1 a2 00 sum of address motion * 0x1300 + 0x0BB8
 *    (low 24 bits); 0x06 at byte 2, else "Bad response trying to call the
 *    motion.";
 * 3. options[0] = (options[0] & 0xF7) | 0x02, a 2-byte write of the options
 *    at 0x0000; 0x06 at byte 2, else "Bad response while trying to restart
 *    EEPROM.";
 * 4. halvo_get_options every 50 ms until options[0] has bit 0x08 or
 *    timeout_us / 1000 + 1 ms (unsigned) have passed.
 * 0, whether the motion ended or the wait ran out; -1 with a message, or a
 * negative exchange or poll result. The cache keeps the last value written
 * or read, also on failure. */
HALVO_API int halvo_play_motion(HalvoInstance* link, uint32_t motion, int32_t timeout_us);
/* Writes the options 0x19 0x80 at 0x0000 (09 00 02 00 00 00 19 80 A4);
 * the cache is left alone. 0x00 at reply byte 1, else "Response was not
 * valid." (with a full stop). */
HALVO_API int halvo_stop_motion(HalvoInstance* link);
/* Emulates a KRC3 key press: writes the button word (low 16 bits, high
 * byte first) and data1-data4 at 0x0350 (13 bytes). 0x06 at reply byte 2,
 * else "Bad response trying emulate KRC3 keypress.". */
HALVO_API int halvo_krc3_buttons(HalvoInstance* link, uint32_t buttons, unsigned char data1,
                                 unsigned char data2, unsigned char data3, unsigned char data4);
/* Sends position pos (low 16 bits, low byte first) to every servo selected
 * by the 40-bit mask mask[0..4] (5 bytes, not null): (9 + 2k) 10 mask[4]
 * ... mask[0] 01, then k copies of pos, then the sum, k being the number of
 * bits set. The caller's mask is left as it was. 0x10 at reply byte 1,
 * else "Response was not valid". */
HALVO_API int halvo_send_ics_pos(HalvoInstance* link, const unsigned char* mask, uint32_t pos);

/* ---- Packet utilities: the swap buffer alone, no I/O, no message ------ */

/* 0 when swap[n] is the low 8 bits of the sum of swap[0..n) (n = length - 1
 * for a whole frame); -1 when it is not, and for n outside 0-255, which
 * reads nothing. */
HALVO_API int halvo_verify_checksum(HalvoInstance* link, int32_t n);
/* Loads swap from hexadecimal text (either case), skipping every other
 * character, two digits a byte, a trailing odd digit as a byte of its own;
 * the rest of swap becomes 0. Adds no length or checksum. The number of
 * complete digit pairs; -1 for a null text or one of more than 512 digits,
 * leaving swap as it was. */
HALVO_API int halvo_load_asciihex(HalvoInstance* link, const char* text);

/* ---- ICS link and transport ------------------------------------------
 * As the controller transport, with three differences: the debug flag is
 * one byte, every count is taken as unsigned (above 128, or negative,
 * gives "ERROR: <call>: Count exceeds swap buffer.\n"), and the exchange
 * takes its timeout and zero-fills swap[0..reply_len) before collecting,
 * so bytes that never arrive read as 0. Messages name the ics_ calls. */

/* Clears debug and opens COM3 as halvo_init does; sends nothing. 0; -1 with
 * "ERROR: ics_init: Initial COM3 failed.\n", "... Set BaudRate 115200
 * failed.\n" or "... Set line parameters failed.\n". */
HALVO_API int ics_init(ICSData* link);
/* Closes COM3, whichever family opened it. Always 0. */
HALVO_API int ics_close(ICSData* link);
/* As halvo_write: count, or -1 ("Write to COM3 failed.", "Clear loopback
 * failed.", "Count exceeds swap buffer."). */
HALVO_API int ics_write(ICSData* link, int32_t count);
/* As halvo_read. */
HALVO_API int ics_read(ICSData* link, int32_t count);
/* As halvo_read_timeout; only a count of 0 returns 0 at once. */
HALVO_API int ics_read_timeout(ICSData* link, int32_t count, int32_t timeout_us);
/* As halvo_purge: 0, or -1 "ERROR: ics_purge: Fail to clear FIFO.\n". */
HALVO_API int ics_purge(ICSData* link);
/* One exchange as halvo_trx, with the given timeout and the reply area
 * zero-filled first. The reply count (short and missing replies are no
 * failure here), or negative; count errors name ics_trx_timeout. */
HALVO_API int ics_trx_timeout(ICSData* link, uint32_t send_count, uint32_t reply_len,
                              int32_t timeout_us);
/* ics_trx_timeout with one second. */
HALVO_API int ics_trx(ICSData* link, uint32_t send_count, uint32_t reply_len);

/* ---- ICS servo commands ----------------------------------------------
 * One exchange each, waiting one second. The command byte is the code in
 * its top three bits OR the servo ID (0-31). Checks, in order: "Invalid
 * servo ID > 31.", then the value. After the exchange a reply that did not
 * come gives -1 "No response from servo.", one that came short -1
 * "Incomplete response from servo."; a transport failure its negative
 * result. A position travels as two 7-bit bytes, high part first. */

/* Sends 80|id, pos >> 7, pos & 0x7F (pos 0-16383, else "Invalid servo
 * position > 16383."); 3-byte reply. The position the servo reports. */
HALVO_API int ics_pos(ICSData* link, uint32_t id, uint32_t pos);
/* ics_pos with 16383: holds the servo where it is. Its position. */
HALVO_API int ics_hold(ICSData* link, uint32_t id);
/* ics_pos with 0: sets the servo free. Its position. */
HALVO_API int ics_free(ICSData* link, uint32_t id);
/* Sends A0|id, 01; 3-byte reply. The stretch, reply byte 2 (0-255). */
HALVO_API int ics_get_stretch(ICSData* link, uint32_t id);
/* Sends A0|id, 02. The speed, reply byte 2. */
HALVO_API int ics_get_speed(ICSData* link, uint32_t id);
/* Sends A0|id, 03. The current, reply byte 2. */
HALVO_API int ics_get_current(ICSData* link, uint32_t id);
/* Sends C0|id, 01, stretch (1-127, else "Invalid stretch, not [1-127]").
 * The value the servo answers with, reply byte 2. */
HALVO_API int ics_set_stretch(ICSData* link, uint32_t id, unsigned char stretch);
/* Sends C0|id, 02, speed (1-127, else "Invalid speed, not [1-127]"). */
HALVO_API int ics_set_speed(ICSData* link, uint32_t id, unsigned char speed);
/* Sends C0|id, 03, limit (1-63, else "Invalid current, not [1-63]"). */
HALVO_API int ics_set_current_limit(ICSData* link, uint32_t id, unsigned char limit);
/* Sends FF 00 00 00; 1-byte reply. The ID of the one servo on the line,
 * reply byte 0 AND 0x1F (every servo answers: connect only one). */
HALVO_API int ics_get_id(ICSData* link);
/* Sends E0|id, 01 01 01, giving the one servo on the line the ID id; 1-byte
 * reply. Reply byte 0 AND 0x1F. */
HALVO_API int ics_set_id(ICSData* link, uint32_t id);

#ifdef __cplusplus
}
#endif

#endif /* HALVO4_H */
