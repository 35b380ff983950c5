"""Every method of halvo4 against the in-process simulated robot, with the
values the robot holds."""
import time

import halvo4

from conftest import record_lines, run_python

ACK = b"\x04\xfe\x06\x08"


def test_controller_memory_calls():
    with halvo4.Controller(port="sim") as robot:
        assert robot.record.options[0] == 0x4D, "read by the opening"
        assert robot.get_options() == (0x4D, 0x80)
        robot.ack()
        assert robot.read_analog(0) == 0
        assert robot.read_analog(10) == 170, "fixed ports carry 17 x the port number"
        assert 213 <= robot.read_analog(1) <= 813
        robot.set_pio_direction(0x0E)
        assert robot.get_pio_direction() == 0x0E
        robot.write_pio(0x06)
        assert robot.read_pio() & 0x0E == 0x06, "outputs read back"
        robot.set_counter(3, 42)
        assert robot.get_counter(3) == 42
        assert robot.get_counter(4) == 0
        assert robot.get_servo_id(34) == 34
        assert robot.get_servo_pos(0) == 7500
        assert robot.get_servo_setpos(0) == 7500
        assert robot.get_servo_trim(0) == 0
        assert robot.get_servo_data(5, 1) == 5


def test_controller_motion_and_remote_calls():
    with halvo4.Controller(port="sim:motion=20") as robot:
        mask = bytearray([0x04, 0, 0, 0, 0])
        robot.send_ics_pos(mask, 8000)
        assert mask == bytearray([0x04, 0, 0, 0, 0]), "the caller's mask is left alone"
        assert robot.get_servo_setpos(2) == 8000
        robot.krc3_buttons(0x1234, 1, 2, 3, 4)
        robot.play_motion(1, 2000000)
        robot.stop_motion()
        controller = halvo4.Controller.init_custom(1, 2, 3, 4)
        assert controller.get_options() == (0x19, 0x80), "the same robot, as stop_motion left it"
        controller.close()


def test_controller_transport_and_packet_calls(record_file):
    with halvo4.Controller(port=f"sim:record={record_file}") as robot:
        robot.purge()
        assert robot.write(ACK) == 4
        assert robot.read(4) == ACK
        assert robot.write(bytearray(ACK)) == 4
        assert robot.read_timeout(8, 100000) == ACK, "what came before the limit"
        assert robot.trx(memoryview(ACK), 4) == ACK
        assert robot.verify_checksum(3), "the reply is in swap"
        assert robot.trx(ACK, 2) == ACK[:2], "reply_len bounds what is collected"
        packet = robot.load_asciihex("0a 00 20 00 00 00 00 00 02 2c")
        assert packet == bytes.fromhex("0a 00 20 00 00 00 00 00 02 2c")
        assert robot.verify_checksum(9)
        assert robot.trx(packet, 5) == bytes.fromhex("05004d80d2")
    assert record_lines(record_file)[-1].endswith("> 0A 00 20 00 00 00 00 00 02 2C < 05 00 4D 80 D2")


def test_ics_servo_calls():
    with halvo4.IcsLink(port="sim") as link:
        servo = link.servo(6)
        assert servo.id == 6
        assert servo.get_stretch() == 60
        assert servo.set_stretch(33) == 33
        assert link.get_stretch(6) == 33
        assert servo.set_speed(127) == 127
        assert servo.get_speed() == 127
        assert servo.set_current_limit(20) == 20
        assert servo.get_current() == 2, "standing still"
        assert servo.pos(9000) == 7500, "reported as it takes the command"
        assert servo.get_current() == 12, "moving"
        # At full speed the servo covers the 1500 units in under 50 ms of the
        # robot's clock, which runs with the host's.
        time.sleep(0.15)
        assert link.pos(6, 9000) == 9000
        assert servo.hold() == 9000
        assert link.hold(6) == 9000
        assert servo.free() == 9000
        assert link.free(6) == 9000
        assert link.get_id() == 6
        assert link.set_id(7) == 7
        assert link.get_id() == 7
        assert link.get_speed(7) == 127 and link.get_current(7) == 2
        assert link.set_speed(7, 50) == 50 and link.set_current_limit(7, 30) == 30
        assert link.set_stretch(7, 40) == 40


def test_ics_transport_calls():
    read_stretch = b"\xa6\x01"
    with halvo4.IcsLink(port="sim") as link:
        link.purge()
        assert link.write(read_stretch) == 2
        assert link.read(3) == b"\x26\x01\x3c"
        link.write(read_stretch)
        assert link.read_timeout(8, 100000) == b"\x26\x01\x3c"
        assert link.trx(read_stretch, 3) == b"\x26\x01\x3c"
        assert link.trx_timeout(read_stretch, 3, 100000) == b"\x26\x01\x3c"
        assert link.trx(b"\x80\x3a\x4c", 3) == b"", "no servo 0: nothing came, no failure"


def test_debug_trace_is_the_librarys():
    # The trace goes through the C library's stdout, flushed at exit: run it
    # in a process of its own.
    result = run_python(
        "import halvo4\n"
        "robot = halvo4.Controller(port='sim')\n"
        "assert not robot.debug, 'off after opening'\n"
        "robot.set_debug(True)\n"
        "assert robot.record.debug == 1\n"
        "robot.ack()\n"
        "robot.debug = False\n"
        "robot.ack()\n"
        "link = halvo4.IcsLink()\n"
        "link.debug = True\n"
        "link.hold(6)\n")
    assert result.returncode == 0, result.stderr
    assert result.stdout == ("send 4 bytes: 4 fe 6 8 \nrecv 4 bytes: 4 fe 6 8 \n"
                             "send 3 bytes: 86 7f 7f \nrecv 3 bytes: 6 3a 4c \n")
