"""Threads hammering both families at once, each checking every value it
gets: shared by the in-process test and the one over halvo-sim's pty."""
import threading
from typing import Callable, List

import halvo4
from halvo4._line_lock import LINE_LOCK

ACK = bytes([0x04, 0xFE, 0x06, 0x08])


def hammer(rounds: int, port: str = "") -> List[str]:
    """Runs five threads on two shared links (a Controller and an
    IcsLink) and a sixth on links of its own, rounds each; returns what went wrong."""
    problems: List[str] = []
    start = threading.Barrier(6)
    robot = halvo4.Controller(port=port or None)
    line = halvo4.IcsLink()

    def counter(link: halvo4.Controller, number: int) -> None:
        for i in range(rounds):
            value = (i * 7 + number) % 256
            link.set_counter(number, value)
            got = link.get_counter(number)
            if got != value:
                problems.append(f"counter {number}: wrote {value}, read {got}")
            if link.read_analog(10) != 170:
                problems.append("analog 10 is not 170")

    def packets(link: halvo4.Controller) -> None:
        for _ in range(rounds):
            # The checksum is checked in the swap buffer the exchange left,
            # so the pair holds the line (as a module of the package would).
            with LINE_LOCK:
                reply = link.trx(ACK, 4)
                summed = link.verify_checksum(3)
            if reply != ACK or not summed:
                problems.append(f"acknowledge: {reply.hex()}")
            if link.get_options() != (0x4D, 0x80):
                problems.append("options")

    def stretch(link: halvo4.IcsLink) -> None:
        for i in range(rounds):
            value = 1 + i % 127
            if link.set_stretch(6, value) != value or link.get_stretch(6) != value:
                problems.append(f"stretch {value}")

    def speed(link: halvo4.IcsLink) -> None:
        for i in range(rounds):
            value = 127 - i % 127
            if link.servo(6).set_speed(value) != value or link.servo(6).get_speed() != value:
                problems.append(f"speed {value}")
            if link.get_id() != 6:
                problems.append("id")

    def own_links() -> None:
        with halvo4.Controller() as mine, halvo4.IcsLink() as servos:
            for i in range(rounds):
                mine.set_counter(3, i % 256)
                if mine.get_counter(3) != i % 256:
                    problems.append("own counter")
                servos.read_timeout(1, 0)  # nothing waits: the line is clear

    def run(work: Callable[..., None], *args: object) -> threading.Thread:
        def body() -> None:
            start.wait()
            try:
                work(*args)
            except Exception as error:  # a failure is a result too
                problems.append(f"{work.__name__}: {error!r}")
        thread = threading.Thread(target=body)
        thread.start()
        return thread

    threads = [run(counter, robot, 1), run(counter, robot, 2), run(packets, robot),
               run(stretch, line), run(speed, line)]
    own = run(own_links)
    for thread in threads + [own]:
        thread.join()
    robot.close()
    line.close()
    return problems
