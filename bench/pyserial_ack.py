#!/usr/bin/python3
"""The yardstick of bench/run's figure 7a: pyserial's socket:// client
(Debian's python3-serial) making the exchanges bench_link_rate --call ack
makes through the library: empty the input, send the acknowledge packet
(4 bytes), read its echo and the reply (8 bytes), check them. Prints
"call ack exchanges N seconds S rate R" as bench_link_rate does."""
import sys
import time

import serial

ACK = bytes([0x04, 0xFE, 0x06, 0x08])


def main() -> int:
    if len(sys.argv) != 3 or sys.argv[1] in ("-h", "--help"):
        print("usage: pyserial_ack.py socket://HOST:PORT SECONDS", file=sys.stderr)
        return 2
    url, seconds = sys.argv[1], float(sys.argv[2])
    port = serial.serial_for_url(url, baudrate=115200, parity=serial.PARITY_EVEN, timeout=1.0)
    n = 0
    start = time.perf_counter()
    while True:
        port.reset_input_buffer()
        port.write(ACK)
        got = port.read(8)
        if got != ACK + ACK:
            print(f"pyserial_ack.py: exchange {n + 1}: got {got.hex()}", file=sys.stderr)
            return 1
        n += 1
        elapsed = time.perf_counter() - start
        if elapsed >= seconds:
            break
    port.close()
    print(f"call ack exchanges {n} seconds {elapsed:.3f} rate {n / elapsed:.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
