// The Win32 COM backend on a scripted port: the Win32 calls it makes are
// played by the functions below, so that what no pseudo-terminal under wine
// can show is shown here: bytes that arrive with a parity or framing error,
// a port whose calls start failing, a write that runs out of time, and
// which fields of the port's state each call changes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "backends/com_calls.h"

namespace {

using Bytes = std::vector<unsigned char>;
using testing::StartsWith;

// What reaches the port's receive side: the bytes of one arrival come
// together, and a damaged one carries a parity error.
struct Arrival {
    Bytes bytes;
    bool damaged = false;
};

struct Port {
    std::deque<Arrival> coming;  // a read that finds nothing waiting gets the next
    std::deque<unsigned char> waiting;
    bool damage_seen = false;     // until ClearCommError reports it
    DWORD clear_error_fails = 0;  // the error ClearCommError fails with; 0: none
    DWORD read_fails = 0;
    DWORD write_takes = MAXDWORD;  // bytes a WriteFile takes before its timeout
    DWORD write_fails = 0;
    DCB state{};
    std::vector<DCB> states_set;
    std::vector<COMMTIMEOUTS> timeouts_set;
    std::vector<DWORD> reads_asked;  // bytes asked of each ReadFile
    std::vector<DWORD> purges;
    Bytes written;
    int closed = 0;
    DCB state_at_close{};
};

Port port;

void arrive(const Arrival& arrival) {
    port.waiting.insert(port.waiting.end(), arrival.bytes.begin(), arrival.bytes.end());
    if (arrival.damaged) port.damage_seen = true;
}

BOOL fail_with(DWORD error) {
    SetLastError(error);
    return FALSE;
}

BOOL WINAPI get_state(HANDLE, LPDCB dcb) {
    *dcb = port.state;
    return TRUE;
}
BOOL WINAPI set_state(HANDLE, LPDCB dcb) {
    port.states_set.push_back(*dcb);
    port.state = *dcb;
    return TRUE;
}
BOOL WINAPI set_timeouts(HANDLE, LPCOMMTIMEOUTS timeouts) {
    port.timeouts_set.push_back(*timeouts);
    return TRUE;
}
BOOL WINAPI clear_error(HANDLE, LPDWORD errors, LPCOMSTAT status) {
    if (port.clear_error_fails) return fail_with(port.clear_error_fails);
    *errors = port.damage_seen ? CE_RXPARITY : 0;
    port.damage_seen = false;
    *status = COMSTAT{};
    status->cbInQue = static_cast<DWORD>(port.waiting.size());
    return TRUE;
}
BOOL WINAPI read(HANDLE, LPVOID out, DWORD n, LPDWORD got, LPOVERLAPPED) {
    port.reads_asked.push_back(n);
    if (port.read_fails) return fail_with(port.read_fails);
    if (port.waiting.empty() && !port.coming.empty()) {  // the wait ends as bytes come
        arrive(port.coming.front());
        port.coming.pop_front();
    }
    *got = 0;
    while (*got < n && !port.waiting.empty()) {
        static_cast<unsigned char*>(out)[(*got)++] = port.waiting.front();
        port.waiting.pop_front();
    }
    return TRUE;
}
BOOL WINAPI write(HANDLE, LPCVOID data, DWORD n, LPDWORD written, LPOVERLAPPED) {
    if (port.write_fails) return fail_with(port.write_fails);
    *written = std::min(n, port.write_takes);
    const auto* bytes = static_cast<const unsigned char*>(data);
    port.written.insert(port.written.end(), bytes, bytes + *written);
    return TRUE;
}
BOOL WINAPI purge(HANDLE, DWORD what) {
    port.purges.push_back(what);
    if (what & PURGE_RXCLEAR) port.waiting.clear();
    return TRUE;
}
BOOL WINAPI close(HANDLE) {
    ++port.closed;
    port.state_at_close = port.state;
    return TRUE;
}

const ostrelio::ComCalls kScripted = {get_state, set_state, set_timeouts, clear_error,
                                      read,      write,     purge,        close};

class ComBackend : public testing::Test {
protected:
    void SetUp() override {
        port = Port{};
        // What the driver held before: 9600 baud 7O2, with flow control.
        port.state.DCBlength = sizeof(DCB);
        port.state.BaudRate = 9600;
        port.state.ByteSize = 7;
        port.state.Parity = ODDPARITY;
        port.state.StopBits = TWOSTOPBITS;
        port.state.fOutxCtsFlow = TRUE;
        port.state.fOutX = TRUE;
        port.state.fInX = TRUE;
        port.state.fAbortOnError = TRUE;
        port.state.fNull = TRUE;
        port.state.fDtrControl = DTR_CONTROL_HANDSHAKE;
        port.state.fRtsControl = RTS_CONTROL_HANDSHAKE;
    }

    std::unique_ptr<ostrelio::Backend> open() {
        return ostrelio::com_backend(reinterpret_cast<HANDLE>(1), "COM3", kScripted);
    }

    // receive() into a buffer of 64, as the bytes it returned.
    static Bytes received(ostrelio::Backend& backend, int timeout_ms, long* count) {
        unsigned char buffer[64];
        *count = backend.receive(buffer, sizeof buffer, timeout_ms);
        return Bytes(buffer, buffer + (*count > 0 ? *count : 0));
    }
};

TEST_F(ComBackend, OpeningMakesTheLineRawAndReadsThatNeverBlock) {
    const auto backend = open();
    ASSERT_TRUE(backend);
    const DCB& raw = port.states_set.at(0);
    EXPECT_TRUE(raw.fBinary);
    EXPECT_TRUE(raw.fParity);
    EXPECT_FALSE(raw.fOutxCtsFlow);
    EXPECT_FALSE(raw.fOutxDsrFlow);
    EXPECT_FALSE(raw.fDsrSensitivity);
    EXPECT_FALSE(raw.fOutX);
    EXPECT_FALSE(raw.fInX);
    EXPECT_FALSE(raw.fAbortOnError);
    EXPECT_FALSE(raw.fNull) << "NUL bytes are data";
    EXPECT_FALSE(raw.fErrorChar);
    EXPECT_EQ(raw.fDtrControl, static_cast<DWORD>(DTR_CONTROL_ENABLE));
    EXPECT_EQ(raw.fRtsControl, static_cast<DWORD>(RTS_CONTROL_ENABLE));
    EXPECT_EQ(raw.BaudRate, 9600u) << "the speed is com3_SetBaud's";
    // All-zero read timeouts would wait for every byte asked, for ever.
    const COMMTIMEOUTS& t = port.timeouts_set.at(0);
    EXPECT_EQ(t.ReadIntervalTimeout, MAXDWORD);
    EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(t.ReadTotalTimeoutConstant, 0u);
    EXPECT_EQ(t.WriteTotalTimeoutMultiplier, 1u) << "12 bits at 115200 baud, rounded up";
    EXPECT_EQ(t.WriteTotalTimeoutConstant, 500u);
}

TEST_F(ComBackend, ADeviceThatIsNoSerialPortIsRefusedAndClosed) {
    ostrelio::ComCalls calls = kScripted;
    calls.get_state = [](HANDLE, LPDCB) -> BOOL { return fail_with(ERROR_INVALID_FUNCTION); };
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ostrelio::com_backend(reinterpret_cast<HANDLE>(1), "NUL", calls));
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                StartsWith("ostrelio: NUL: not a serial port: "));
    EXPECT_EQ(port.closed, 1);
}

TEST_F(ComBackend, SpeedAndFormatEachChangeOnlyTheirOwnFields) {
    const auto backend = open();
    ostrelio::LineSettings line;  // 115200 8E1
    ASSERT_TRUE(backend->set_speed(line));
    EXPECT_EQ(port.state.BaudRate, 115200u);
    EXPECT_EQ(port.state.ByteSize, 7) << "format untouched by the speed";
    EXPECT_EQ(port.state.Parity, ODDPARITY);
    EXPECT_EQ(port.state.StopBits, TWOSTOPBITS);
    EXPECT_FALSE(port.state.fOutX) << "raw mode kept";

    port.state.BaudRate = 57600;  // as if the driver read back another speed
    ASSERT_TRUE(backend->set_format(line));
    EXPECT_EQ(port.state.ByteSize, 8);
    EXPECT_EQ(port.state.Parity, EVENPARITY);
    EXPECT_EQ(port.state.StopBits, ONESTOPBIT);
    EXPECT_EQ(port.state.BaudRate, 57600u) << "the format works on the state read back";
}

// A mistyped port (a modem, another program's line) gets back the state
// it had, flow control and all, before its handle goes.
TEST_F(ComBackend, ClosingRestoresTheStateThePortHadBefore) {
    const DCB before = port.state;
    auto backend = open();
    ASSERT_TRUE(backend);
    ASSERT_TRUE(backend->configure(ostrelio::LineSettings{}));
    ASSERT_EQ(port.state.BaudRate, 115200u);
    backend.reset();
    EXPECT_EQ(port.closed, 1);
    EXPECT_EQ(std::memcmp(&port.state_at_close, &before, sizeof before), 0)
        << "baud " << port.state_at_close.BaudRate << ", " << int{port.state_at_close.ByteSize}
        << " data bits, flow control " << port.state_at_close.fOutX;
}

TEST_F(ComBackend, AReadWaitsForTheFirstByteThenTakesWhatIsWaiting) {
    const auto backend = open();
    port.coming = {{{0x04, 0xFE, 0x06, 0x08}}};
    long count = 0;
    EXPECT_EQ(received(*backend, 7, &count), (Bytes{0x04, 0xFE, 0x06, 0x08}));
    EXPECT_EQ(port.reads_asked, (std::vector<DWORD>{1, 3}));
    const COMMTIMEOUTS& wait = port.timeouts_set.back();
    EXPECT_EQ(wait.ReadIntervalTimeout, 0u);
    EXPECT_EQ(wait.ReadTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(wait.ReadTotalTimeoutConstant, 7u) << "one byte, or 7 ms";

    EXPECT_EQ(received(*backend, 7, &count), Bytes{});
    EXPECT_EQ(count, 0) << "nothing came in time";
}

// A byte with a parity or framing error, or a break, must not reach the
// library as good data: what arrived with it is dropped, later bytes count.
TEST_F(ComBackend, BytesThatArriveDamagedAreDropped) {
    struct Case {
        const char* name;
        Bytes already_waiting;  // before receive() looks
        bool waiting_damaged;
        std::deque<Arrival> coming;
        Bytes expected;
    };
    const Case cases[] = {
        {"damaged reply, then a good one", {}, false, {{{1, 2, 3}, true}, {{4, 5}}}, {4, 5}},
        {"damaged reply and nothing else", {}, false, {{{1, 2, 3}, true}}, {}},
        {"damaged bytes were waiting", {1, 2}, true, {{{4, 5}}}, {4, 5}},
        {"good bytes were waiting", {1, 2}, false, {{{4, 5}}}, {1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        const auto backend = open();
        arrive({c.already_waiting, c.waiting_damaged});
        port.coming = c.coming;
        long count = 0;
        EXPECT_EQ(received(*backend, 50, &count), c.expected);
        EXPECT_EQ(count, static_cast<long>(c.expected.size()));
    }
}

TEST_F(ComBackend, ClearingTheReceiveSideForgetsTheDamageOfWhatItDropped) {
    const auto backend = open();
    arrive({{1, 2}, true});
    EXPECT_TRUE(backend->clear_input());
    EXPECT_EQ(port.purges.back(), static_cast<DWORD>(PURGE_RXCLEAR | PURGE_RXABORT));
    arrive({{7, 8}});  // good bytes, after the purge
    long count = 0;
    EXPECT_EQ(received(*backend, 50, &count), (Bytes{7, 8}));
    EXPECT_TRUE(backend->clear_output());
    EXPECT_EQ(port.purges.back(), static_cast<DWORD>(PURGE_TXCLEAR | PURGE_TXABORT));
}

// A removed USB adapter fails the port's calls from then on: the line is
// gone, with a note naming the port and the system's text.
TEST_F(ComBackend, APortWhoseCallsFailIsALineGone) {
    struct Case {
        const char* name;
        DWORD Port::*fails;
        DWORD error;
    };
    const Case cases[] = {
        {"ClearCommError", &Port::clear_error_fails, ERROR_BAD_COMMAND},
        {"ReadFile", &Port::read_fails, ERROR_OPERATION_ABORTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        const auto backend = open();
        port.*c.fails = c.error;
        testing::internal::CaptureStderr();
        long count = 0;
        received(*backend, 50, &count);
        EXPECT_EQ(count, -1);
        EXPECT_THAT(testing::internal::GetCapturedStderr(),
                    StartsWith("ostrelio: COM3: line gone: "));
    }
}

TEST_F(ComBackend, AWriteIsBoundedAndAFailedOneIsNoted) {
    const auto backend = open();
    const unsigned char ack[] = {0x04, 0xFE, 0x06, 0x08};
    EXPECT_TRUE(backend->send(ack, sizeof ack));
    EXPECT_EQ(port.written, Bytes(ack, ack + 4));

    port.write_takes = 2;  // the write timeout runs out after two
    testing::internal::CaptureStderr();
    EXPECT_FALSE(backend->send(ack, sizeof ack));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ostrelio: COM3: driver took 2 of 4 bytes in time\n");

    port.write_fails = ERROR_GEN_FAILURE;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(backend->send(ack, sizeof ack));
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                StartsWith("ostrelio: COM3: line gone while sending: "));
}

}  // namespace
