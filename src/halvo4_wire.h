/*
 * The bytes and numbers of the robot's wire, written once for every layer
 * that speaks it (the library, the motion engine, the diagnostics, the
 * console and its page, which the console's build reads this file for).
 * The simulated robot keeps its own copy, so that it checks these instead
 * of agreeing with them by construction.
 */
#ifndef HALVO4_WIRE_H
#define HALVO4_WIRE_H

/* ICS: byte 0 of a request is the command code in its top three bits and
 * the servo ID in its low five; every later byte stays below 0x80. */
#define HALVO_ICS_POSITION 0x80       /* set a position; the reply reports one */
#define HALVO_ICS_PARAMETER_READ 0xA0 /* read a parameter (stretch, speed, current) */
#define HALVO_ICS_PARAMETER_WRITE 0xC0
#define HALVO_ICS_ID_WRITE 0xE0
#define HALVO_ICS_ID_READ 0xFF /* the whole byte: no servo ID in it */
#define HALVO_ICS_MAX_ID 31
#define HALVO_ICS_COMMAND_BITS 0xE0 /* byte 0's command code; the rest is the ID */

/* The parameters, the second byte of a parameter read or write. */
#define HALVO_ICS_STRETCH 0x01
#define HALVO_ICS_SPEED 0x02
#define HALVO_ICS_CURRENT 0x03

/* Positions travel as two 7-bit bytes: 0 frees the servo, 16383 holds it
 * where it is (both report the position); 3500-11500 is the range a servo
 * moves in, 7500 its centre. */
#define HALVO_ICS_FREE_POSITION 0
#define HALVO_ICS_HOLD_POSITION 16383
#define HALVO_POSITION_MIN 3500
#define HALVO_POSITION_CENTRE 7500
#define HALVO_POSITION_MAX 11500

/* The ranges as text, for messages and help: "3500-11500", "0-31". */
#define HALVO_WIRE_TEXT_(x) #x
#define HALVO_WIRE_TEXT(x) HALVO_WIRE_TEXT_(x)
#define HALVO_TEXT_POSITION_RANGE \
    HALVO_WIRE_TEXT(HALVO_POSITION_MIN) "-" HALVO_WIRE_TEXT(HALVO_POSITION_MAX)
#define HALVO_TEXT_ID_RANGE "0-" HALVO_WIRE_TEXT(HALVO_ICS_MAX_ID)

/* The controller's fixed packets, as array initialisers: the acknowledge
 * (answered 04 FE 06 08) and the memory read of the options word (2 bytes
 * at 0x0000). */
#define HALVO_ACK_PACKET \
    { 0x04, 0xFE, 0x06, 0x08 }
#define HALVO_OPTIONS_READ_PACKET \
    { 0x0A, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x2C }

#endif /* HALVO4_WIRE_H */
