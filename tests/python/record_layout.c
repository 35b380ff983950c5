/*
 * Prints the layout of the two records as the C compiler lays them out with
 * the library's own header, for the Python package's tests to compare with
 * its ctypes structures: one line per record ("NAME size SIZE"), then one
 * per field ("NAME.FIELD OFFSET SIZE"), in declaration order, then the
 * buffer size constants, then the wire's numbers the package keeps
 * ("wire NAME VALUE", from halvo4_wire.h).
 */
#include <stddef.h>
#include <stdio.h>

#include "halvo4.h"
#include "halvo4_wire.h"

#define RECORD(type) printf("%s size %zu\n", #type, sizeof(type))
#define FIELD(type, field) \
    printf("%s.%s %zu %zu\n", #type, #field, offsetof(type, field), sizeof(((type*)0)->field))
#define CONSTANT(name) printf("%s %d\n", #name, name)
#define WIRE(name) printf("wire %s %d\n", #name, name)

int main(void) {
    RECORD(HalvoInstance);
    FIELD(HalvoInstance, reserved);
    FIELD(HalvoInstance, swap);
    FIELD(HalvoInstance, error);
    FIELD(HalvoInstance, options);
    FIELD(HalvoInstance, debug);
    RECORD(ICSData);
    FIELD(ICSData, reserved);
    FIELD(ICSData, swap);
    FIELD(ICSData, error);
    FIELD(ICSData, debug);
    CONSTANT(HALVO_SWAP_SIZE);
    CONSTANT(ICS_SWAP_SIZE);
    CONSTANT(HALVO_ERROR_SIZE);
    WIRE(HALVO_POSITION_MIN);
    WIRE(HALVO_POSITION_MAX);
    WIRE(HALVO_ICS_MAX_ID);
    return 0;
}
