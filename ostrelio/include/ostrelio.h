/*
 * Board I/O contract: the operations of the host board's I/O library that
 * libhalvo4_COM3 and the demonstration programs rely on.
 *
 * Truth values are tested on their low 8 bits only: non-zero is success.
 * com3_Read returns the received byte in its low 8 bits, or exactly 0xFFFF
 * when no byte could be read within the board layer's bounded wait.
 * timer_nowtime is a free-running millisecond counter; callers take
 * differences modulo 2^32.
 *
 * libOstrelIO provides these over a POSIX serial device, a Win32 COM port
 * or a simulated robot; a test or an application may link its own
 * definitions instead.
 */
#ifndef OSTRELIO_H
#define OSTRELIO_H

#include <stdint.h>

/* As HALVO_API in halvo4.h, for OstrelIO.dll (OSTRELIO_BUILD while it is
 * built). A replacement board layer on Windows is a DLL of that name built
 * with OSTRELIO_BUILD defined. */
#if defined(_WIN32)
#if defined(OSTRELIO_BUILD)
#define OSTRELIO_API __declspec(dllexport)
#else
#define OSTRELIO_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define OSTRELIO_API __attribute__((visibility("default")))
#else
#define OSTRELIO_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Opens COM3 (mode 1 is the only mode used). */
OSTRELIO_API int com3_Init(int32_t mode);
/* Speed code 1 is 115200 baud. */
OSTRELIO_API int com3_SetBaud(int32_t baud_code);
/* Data bits 5-8; stop code 1 = one stop bit, 2 = two; parity code 0 = none,
 * 1 = odd, 2 = even. The robot's line is (8, 1, 2): 8E1. */
OSTRELIO_API int com3_SetFormat(int32_t data_bits, int32_t stop_code, int32_t parity_code);
/* Hands all count bytes to the port. */
OSTRELIO_API int com3_Send(const unsigned char* buffer, int32_t count);
/* Stores exactly count received bytes at buffer, waiting a bounded time. */
OSTRELIO_API int com3_Receive(unsigned char* buffer, int32_t count);
/* The next received byte in the low 8 bits, or 0xFFFF. */
OSTRELIO_API uint32_t com3_Read(void);
/* Number of received bytes waiting; > 0 means com3_Read has a byte. */
OSTRELIO_API int32_t com3_QueryRFIFO(void);
OSTRELIO_API int com3_ClearRFIFO(void);
OSTRELIO_API int com3_ClearWFIFO(void);
OSTRELIO_API int com3_Close(void);

OSTRELIO_API uint32_t timer_nowtime(void);
OSTRELIO_API void delay_ms(uint32_t milliseconds);
OSTRELIO_API int ostrelio_SetOstrelVer(int32_t board_model);

#ifdef __cplusplus
}
#endif

#endif /* OSTRELIO_H */
