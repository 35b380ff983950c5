// The raw DCB and its read-back check.
#include "serial/com_state.h"

namespace ostrelio::serial {
namespace {

// Any character other than 'O' or 'E' turns parity off, not just 'N'.
BYTE parity_of(char parity) {
    switch (parity) {
        case 'O': return ODDPARITY;
        case 'E': return EVENPARITY;
        default: return NOPARITY;
    }
}

}  // namespace

void make_raw(DCB* dcb) {
    dcb->fBinary = TRUE;
    dcb->fParity = TRUE;
    dcb->fOutxCtsFlow = FALSE;
    dcb->fOutxDsrFlow = FALSE;
    dcb->fDtrControl = DTR_CONTROL_ENABLE;
    dcb->fDsrSensitivity = FALSE;
    dcb->fOutX = FALSE;
    dcb->fInX = FALSE;
    dcb->fErrorChar = FALSE;
    dcb->fNull = FALSE;
    dcb->fRtsControl = RTS_CONTROL_ENABLE;
    // Left on, an error would make the driver refuse further reads and writes until ClearCommError
    // is called.
    dcb->fAbortOnError = FALSE;
}

void set_speed(DCB* dcb, std::uint32_t baud) { dcb->BaudRate = baud; }

void set_format(DCB* dcb, const LineSettings& settings) {
    dcb->ByteSize = static_cast<BYTE>(settings.data_bits);
    dcb->Parity = parity_of(settings.parity);
    // Any count other than 2 gives one stop bit.
    dcb->StopBits = settings.stop_bits == 2 ? TWOSTOPBITS : ONESTOPBIT;
}

// Compares speed, frame format and the parity check; flow control, DTR and RTS are not looked at.
// Asked for 8E1 and reading back 7N1, it returns kDataBits | kParity, that is 2 + 8 = 10.
unsigned not_kept(const DCB& back, const DCB& asked) {
    unsigned lost = kKeptAll;
    if (back.BaudRate != asked.BaudRate) lost |= kSpeed;
    if (back.ByteSize != asked.ByteSize) lost |= kDataBits;
    if (back.StopBits != asked.StopBits) lost |= kStopBits;
    if (back.Parity != asked.Parity) lost |= kParity;
    if (back.fParity != asked.fParity) lost |= kInputChecks;
    return lost;
}

}  // namespace ostrelio::serial
