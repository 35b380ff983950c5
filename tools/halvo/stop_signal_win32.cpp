#include <windows.h>

#include <atomic>
#include <csignal>

#include "stop_signal.h"

namespace halvo_cli {
namespace {

// The console runs its control handler on a thread of its own.
std::atomic<halvo::motion::Player*> g_player{nullptr};
std::atomic<halvo::motion::Teacher*> g_teacher{nullptr};
std::atomic<int> g_signal{0};

BOOL WINAPI on_console_event(DWORD event) {
    int expected = 0;
    g_signal.compare_exchange_strong(expected, event == CTRL_C_EVENT ? SIGINT : SIGTERM);
    halvo::motion::Player* player = g_player.load();
    if (player) player->stop();
    halvo::motion::Teacher* teacher = g_teacher.load();
    if (teacher) teacher->stop();
    return TRUE;  // handled: the motion ends and the program exits on its own
}

}  // namespace

StopOnSignal::StopOnSignal(halvo::motion::Player& player) : StopOnSignal() { g_player = &player; }

StopOnSignal::StopOnSignal(halvo::motion::Teacher& teacher) : StopOnSignal() {
    g_teacher = &teacher;
}

StopOnSignal::StopOnSignal() {
    g_signal = 0;
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

StopOnSignal::~StopOnSignal() {
    SetConsoleCtrlHandler(on_console_event, FALSE);
    g_player = nullptr;
    g_teacher = nullptr;
}

int StopOnSignal::signal() const { return g_signal.load(); }

}  // namespace halvo_cli
