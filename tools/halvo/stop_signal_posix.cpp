#include <atomic>
#include <csignal>

#include "stop_signal.h"

namespace halvo_cli {
namespace {

// Lock-free atomics only: the handler touches nothing else.
std::atomic<halvo::motion::Player*> g_player{nullptr};
std::atomic<halvo::motion::Teacher*> g_teacher{nullptr};
std::atomic<int> g_signal{0};
struct sigaction g_old_int {};
struct sigaction g_old_term {};

extern "C" void on_stop_signal(int signo) {
    int expected = 0;
    g_signal.compare_exchange_strong(expected, signo);
    halvo::motion::Player* player = g_player.load();
    if (player) player->stop();
    halvo::motion::Teacher* teacher = g_teacher.load();
    if (teacher) teacher->stop();
}

}  // namespace

StopOnSignal::StopOnSignal(halvo::motion::Player& player) : StopOnSignal() { g_player = &player; }

StopOnSignal::StopOnSignal(halvo::motion::Teacher& teacher) : StopOnSignal() {
    g_teacher = &teacher;
}

StopOnSignal::StopOnSignal() {
    g_signal = 0;
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &g_old_int);
    sigaction(SIGTERM, &action, &g_old_term);
}

StopOnSignal::~StopOnSignal() {
    sigaction(SIGINT, &g_old_int, nullptr);
    sigaction(SIGTERM, &g_old_term, nullptr);
    g_player = nullptr;
    g_teacher = nullptr;
}

int StopOnSignal::signal() const { return g_signal.load(); }

}  // namespace halvo_cli
