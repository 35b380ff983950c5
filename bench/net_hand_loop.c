/* The reference for figure 7g: adc_watch's exchanges written straight on
 * a socket to ser2net, with nothing else in the loop (no purge, no echo
 * check, no receive buffer), built for Linux and for Windows from this one
 * file, so that the two builds of it side by side show what the platform
 * (or wine) costs by itself. 1000 readings of analog port 1, each two
 * memory reads: 10 bytes sent, 15 read back (echo and reply) with blocking
 * reads (2 s at most each); Nagle off.
 *   net_hand_loop PORT    prints "seconds S" */
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
typedef SOCKET socket_t;
#define CLOSE closesocket
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
typedef int socket_t;
#define CLOSE close
#endif
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const unsigned char kReads[2][10] = {
    {0x0A, 0x00, 0x20, 0x00, 0x00, 0x00, 0x24, 0x00, 0x02, 0x50},
    {0x0A, 0x00, 0x20, 0x00, 0x00, 0x00, 0x0E, 0x00, 0x02, 0x3A},
};

static double now_seconds(void) {
#ifdef _WIN32
    LARGE_INTEGER f, t;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&t);
    return (double)t.QuadPart / (double)f.QuadPart;
#else
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
#endif
}

static int exchange(socket_t s, const unsigned char* request) {
    unsigned char in[15];
    int got = 0;
    if (send(s, (const char*)request, 10, 0) != 10) return 0;
    while (got < (int)sizeof in) {
        const int r = (int)recv(s, (char*)in + got, (int)sizeof in - got, 0);
        if (r <= 0) return 0;
        got += r;
    }
    return in[11] == 0x00; /* the reply's command byte */
}

int main(int argc, char** argv) {
    struct sockaddr_in a;
    socket_t s;
    int on = 1;
    int i;
    double start;
    const int port = argc == 2 ? atoi(argv[1]) : 0;
    if (port < 1 || port > 65535) {
        fputs("usage: net_hand_loop PORT (ser2net's raw TCP port on 127.0.0.1)\n", stderr);
        return 2;
    }
#ifdef _WIN32
    {
        WSADATA data;
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 1;
    }
#endif
    s = socket(AF_INET, SOCK_STREAM, 0);
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((unsigned short)port);
    if (connect(s, (struct sockaddr*)&a, sizeof a) != 0) {
        fprintf(stderr, "net_hand_loop: cannot connect to 127.0.0.1:%d\n", port);
        return 1;
    }
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, (const char*)&on, sizeof on);
    {
        /* A byte lost on the way ends the run instead of a read forever. */
#ifdef _WIN32
        const DWORD limit = 2000;
#else
        const struct timeval limit = {2, 0};
#endif
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, (const char*)&limit, sizeof limit);
    }
    start = now_seconds();
    for (i = 0; i < 2000; ++i) {
        if (!exchange(s, kReads[i % 2])) {
            fprintf(stderr, "net_hand_loop: exchange %d failed\n", i);
            return 1;
        }
    }
    printf("seconds %.4f\n", now_seconds() - start);
    CLOSE(s);
    return 0;
}
