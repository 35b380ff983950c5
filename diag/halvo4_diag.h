/*
 * libhalvo4_diag: finding the robot's serial port and telling why it does
 * not answer. Three services, shared by `halvo ports`, `halvo doctor` and
 * the Python package:
 *   hdiag_list_ports    every serial port of the machine, with its kind and,
 *                       for a USB adapter, its USB identity;
 *   hdiag_probe_port    one acknowledge exchange on a port no one holds,
 *                       its settings restored afterwards;
 *   hdiag_doctor        the checks from "the device exists" to "which ICS
 *                       servos answer", each with a verdict and a fix.
 *
 * The probe and the doctor open the port through libhalvo4_COM3 (they
 * select the line with the board library's oline_select for the time of
 * the call and put the old selection back), so they refuse (-1) while COM3
 * is open in this process, and need libOstrelIO as the board library.
 *
 * root: a folder that stands for "/" when sysfs and /dev are read (tests
 * pass a fixture tree); NULL or "" for the machine itself. Ignored on
 * Windows. Every text is NUL-terminated and cut to fit its field.
 */
#ifndef HALVO4_DIAG_H
#define HALVO4_DIAG_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(HALVO4_DIAG_BUILD)
#define HDIAG_API __declspec(dllexport)
#else
#define HDIAG_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define HDIAG_API __attribute__((visibility("default")))
#else
#define HDIAG_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define HDIAG_PATH_SIZE 256
#define HDIAG_NAME_SIZE 128
#define HDIAG_DETAIL_SIZE 256
#define HDIAG_FIX_SIZE 512
#define HDIAG_MAX_CHECKS 12
#define HDIAG_MAX_SERVOS 32

/* What a port is. */
enum hdiag_kind {
    HDIAG_KIND_OTHER = 0,     /* a serial device of no kind below */
    HDIAG_KIND_USB = 1,       /* a USB serial adapter (ttyUSB, ttyACM, USB COM port) */
    HDIAG_KIND_UART = 2,      /* an on-board UART (ttyS, ttyAMA, a built-in COM port) */
    HDIAG_KIND_BLUETOOTH = 3, /* a Bluetooth serial link (rfcomm, BthModem) */
    HDIAG_KIND_PTY = 4,       /* a link to a pseudo-terminal (halvo-sim --link) */
    HDIAG_KIND_SIMULATED = 5, /* OSTRELIO_COM3=sim: the robot inside this process */
    HDIAG_KIND_NETWORK = 6    /* tcp:// or rfc2217://: a serial line served over the network */
};

typedef struct hdiag_port {
    char device[HDIAG_PATH_SIZE];      /* /dev/ttyUSB0, COM5, a link path */
    char stable_name[HDIAG_PATH_SIZE]; /* /dev/serial/by-id/..., "" where none */
    int32_t kind;                      /* enum hdiag_kind */
    int32_t usb_vendor;                /* USB idVendor, -1 where not known */
    int32_t usb_product;               /* USB idProduct, -1 where not known */
    char manufacturer[HDIAG_NAME_SIZE];
    char product[HDIAG_NAME_SIZE];
    char serial[HDIAG_NAME_SIZE];      /* USB serial number, "" where none */
    char driver[HDIAG_NAME_SIZE];      /* ftdi_sio, serial8250, usbser, ... */
    char description[HDIAG_NAME_SIZE]; /* Bluetooth address, pty target, ... */
    int32_t latency_timer_ms;          /* a USB adapter's latency timer, -1 unknown */
} hdiag_port;

/* Fills out[0..capacity) with the machine's serial ports, sorted by device
 * name. The number of ports found (more than capacity when out is too
 * small; call again with room for all), or -1 with the reason in error. */
HDIAG_API int hdiag_list_ports(const char* root, hdiag_port* out, int capacity, char* error,
                               size_t error_size);

/* Describes one port named by the user: a listed device, a stable name, a
 * link to a pseudo-terminal, "sim", a network port (tcp://, rfc2217://).
 * 0, or -1 when it does not exist (out still names it, kind
 * HDIAG_KIND_OTHER). */
HDIAG_API int hdiag_describe_port(const char* root, const char* device, hdiag_port* out);

/* The port the library opens when no port is named: the line selected by
 * value (oline_select), else OSTRELIO_COM3, else the platform's default
 * (/dev/ttyS2, COM3). Copied into out. */
HDIAG_API void hdiag_default_port(char* out, size_t size);

enum hdiag_probe_status {
    HDIAG_PROBE_ANSWERED = 0, /* a controller acknowledged */
    HDIAG_PROBE_SILENT = 1,   /* opened, no acknowledge within the timeout */
    HDIAG_PROBE_IN_USE = 2,   /* another process holds it: not opened */
    HDIAG_PROBE_FAILED = 3    /* missing, not permitted, not a serial port */
};

typedef struct hdiag_probe_result {
    hdiag_port port;
    int32_t status;                 /* enum hdiag_probe_status */
    int32_t options;                /* options word (byte 0 high), -1 when not read */
    char detail[HDIAG_DETAIL_SIZE]; /* who holds it, why it failed */
} hdiag_probe_result;

/* Probes one port: when no one holds it and it is not the system's console
 * (HDIAG_PROBE_IN_USE, never opened), opens it for this process alone,
 * sends the acknowledge packet and waits timeout_ms (1-1000) for the
 * reply, reads the options word from a controller that answered, closes it
 * and puts its line settings back as they were. 0 (out filled), or -1 for
 * a bad argument or while COM3 is open in this process (out's detail says
 * so). */
HDIAG_API int hdiag_probe_port(const char* root, const char* device, int timeout_ms,
                               hdiag_probe_result* out);

/* Probes each of extra[0..extra_count) (a device, a halvo-sim --link path,
 * "sim", rfc2217://HOST:PORT), once each, in that order; with none named,
 * every listed USB adapter (an on-board UART or a Bluetooth link is as
 * likely another device, which the probe's bytes would disturb). Into
 * out[0..capacity). The number of ports probed or to probe (more than
 * capacity: call again with room for all; nothing beyond capacity is
 * opened), or -1 with the reason in error. */
HDIAG_API int hdiag_probe_ports(const char* root, const char* const* extra, int extra_count,
                                int timeout_ms, hdiag_probe_result* out, int capacity, char* error,
                                size_t error_size);

enum hdiag_verdict {
    HDIAG_PASS = 0,
    HDIAG_WARN = 1, /* works, but not as well as it could */
    HDIAG_FAIL = 2, /* this stops the robot from answering */
    HDIAG_SKIP = 3  /* not checked: an earlier check failed, or it does not apply */
};

typedef struct hdiag_check {
    char name[32];                  /* exists, access, holder, settings, latency,
                                       echo, roundtrip (only where the echo came
                                       slowly), controller, servos; a network port:
                                       exists, connect, mode, echo, controller,
                                       servos */
    int32_t verdict;                /* enum hdiag_verdict */
    char detail[HDIAG_DETAIL_SIZE]; /* what was found */
    char fix[HDIAG_FIX_SIZE];       /* what to do, where the check did not pass */
} hdiag_check;

typedef struct hdiag_report {
    hdiag_port port;
    int32_t usable; /* 1: both the controller and ICS servos answer */
    int32_t check_count;
    hdiag_check checks[HDIAG_MAX_CHECKS];
    int32_t options;     /* the controller's options word, -1 when not read */
    int32_t servo_count; /* -1 when the scan did not run */
    int32_t servo_ids[HDIAG_MAX_SERVOS];
} hdiag_report;

/* Runs every check on device (NULL or "": hdiag_default_port). 0 when the
 * line is usable for both families, 1 when it is not, -1 for a bad
 * argument or while COM3 is open in this process (one check, "doctor",
 * says so); out holds the checks in order either way. */
HDIAG_API int hdiag_doctor(const char* root, const char* device, hdiag_report* out);

/* "usb", "uart", "bluetooth", "pty", "sim", "network", "other". */
HDIAG_API const char* hdiag_kind_name(int32_t kind);
/* "answered", "silent", "in use", "failed". */
HDIAG_API const char* hdiag_probe_status_name(int32_t status);
/* "ok", "warn", "FAIL", "skip". */
HDIAG_API const char* hdiag_verdict_name(int32_t verdict);

#ifdef __cplusplus
}
#endif

#endif /* HALVO4_DIAG_H */
