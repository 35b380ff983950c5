// A program whose board layer has something to say, for the test that runs
// it with stderr a pipe nobody reads any more. "note": an opening of a
// missing device; "trace": the line's trace on stderr. Either way it must
// go on and say so on stdout.
#include <cstdio>
#include <cstring>

#include "ostrelio.h"
#include "ostrelio_select.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: note_child note|trace DEVICE\n");
        return 2;
    }
    const bool trace = std::strcmp(argv[1], "trace") == 0;
    if (trace) (void)oline_trace("-");
    (void)oline_select(argv[2]);
    const int opened = com3_Init(0);
    if (trace && opened) {
        const unsigned char ack[] = {0x04, 0xFE, 0x06, 0x08};
        for (int i = 0; i < 200; ++i) {
            (void)com3_Send(ack, sizeof ack);
            for (int j = 0; j < 8; ++j) (void)com3_Read();
        }
    }
    (void)com3_Close();
    std::printf("went on, opened %d\n", opened);
    return 0;
}
