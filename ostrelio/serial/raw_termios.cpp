// The raw 8E1 termios setup and its read-back check.
#include "serial/raw_termios.h"

#include <algorithm>
#include <iterator>

namespace ostrelio::serial {
namespace {

tcflag_t size_flag(int data_bits) {
    switch (data_bits) {
        case 5: return CS5;
        case 6: return CS6;
        case 7: return CS7;
        default: return CS8;
    }
}

// Mark/space parity (Linux): a port another program left in it must not
// keep it, since the robot sends even parity.
#ifdef CMSPAR
constexpr tcflag_t kStickParityFlag = CMSPAR;
#else
constexpr tcflag_t kStickParityFlag = 0;
#endif

// Parity is the only integrity check a byte has on this line: ICS replies
// carry no checksum and controller replies are judged without theirs. So
// the port checks it (INPCK) and drops a byte that arrived with a parity or
// framing error (IGNPAR); the reply comes short and the library says so.
// A break is dropped too (IGNBRK): IGNPAR alone would read it as 0x00.
constexpr tcflag_t kInputCheckFlags = INPCK | IGNPAR | IGNBRK;

}  // namespace

bool speed_code(std::uint32_t baud, speed_t* code) {
    static const struct {
        std::uint32_t baud;
        speed_t code;
    } kSpeeds[] = {
        {9600, B9600},   {19200, B19200},   {38400, B38400},
        {57600, B57600}, {115200, B115200}, {230400, B230400},
    };
    const auto* s = std::find_if(std::begin(kSpeeds), std::end(kSpeeds),
                                 [baud](const auto& entry) { return entry.baud == baud; });
    if (s == std::end(kSpeeds)) return false;
    *code = s->code;
    return true;
}

void make_raw(termios* t, speed_t speed, const LineSettings& settings) {
    t->c_iflag &= ~static_cast<tcflag_t>(BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                                         IXOFF | IXANY);
    t->c_iflag |= kInputCheckFlags;
    t->c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t->c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t->c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | kStickParityFlag | CSTOPB |
                                         CRTSCTS | HUPCL);
    t->c_cflag |= size_flag(settings.data_bits) | CLOCAL | CREAD;
    if (settings.stop_bits == 2) t->c_cflag |= CSTOPB;
    if (settings.parity == 'E' || settings.parity == 'O') t->c_cflag |= PARENB;
    if (settings.parity == 'O') t->c_cflag |= PARODD;
    t->c_cc[VMIN] = 0;
    t->c_cc[VTIME] = 0;
    cfsetispeed(t, speed);
    cfsetospeed(t, speed);
}

unsigned not_kept(const termios& back, const termios& asked, bool pty) {
    const auto differs = [&](tcflag_t flags) {
        return (back.c_cflag & flags) != (asked.c_cflag & flags);
    };
    unsigned lost = kKeptAll;
    if (cfgetospeed(&back) != cfgetospeed(&asked) || cfgetispeed(&back) != cfgetispeed(&asked))
        lost |= kSpeed;
    if (differs(CSIZE)) lost |= kDataBits;
    if (differs(CSTOPB)) lost |= kStopBits;
    if (differs(kStickParityFlag)) lost |= kStickParity;
    if (differs(PARODD) || (!pty && differs(PARENB))) lost |= kParity;
    if ((back.c_iflag & kInputCheckFlags) != (asked.c_iflag & kInputCheckFlags))
        lost |= kInputChecks;
    return lost;
}

}  // namespace ostrelio::serial
