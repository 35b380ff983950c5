// The line raw for the robot on a Win32 COM port (its DCB), as the board
// layer leaves it and the doctor checks it: one setup for both.
#ifndef OSTRELIO_SERIAL_COM_STATE_H
#define OSTRELIO_SERIAL_COM_STATE_H

#include <windows.h>

#include <cstdint>

#include "port/line_settings.h"
#include "serial/settings_check.h"

namespace ostrelio::serial {

// Binary, parity checked, no flow control of any kind, DTR and RTS on, and
// reads that go on after a line error (fAbortOnError off) so that the
// damaged bytes can be dropped and reading carry on. Speed and frame
// format are left as they are.
void make_raw(DCB* dcb);

// The speed alone, and the frame format alone (data bits, parity, stop
// bits): com3_SetBaud and com3_SetFormat each change only their part.
void set_speed(DCB* dcb, std::uint32_t baud);
void set_format(DCB* dcb, const LineSettings& settings);

// What the state read back (back) lacks of that asked: a mask of NotKept.
unsigned not_kept(const DCB& back, const DCB& asked);

// PurgeComm's flags for the receive and the send queue: what waits there,
// and any read or write still pending.
constexpr DWORD kPurgeReceive = PURGE_RXCLEAR | PURGE_RXABORT;
constexpr DWORD kPurgeSend = PURGE_TXCLEAR | PURGE_TXABORT;

}  // namespace ostrelio::serial

#endif
