// fault-proxy: the test proxy as a program, for tests that run outside
// C++ (Python, shell). It prints its port, then takes one command a line on
// its standard input until that closes or its time is up:
//   stall MS | drop to_server|to_client N | inject to_server|to_client HEX
//   delay MS | split N GAP_MS | hangup | busy N
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "fault_proxy.h"

namespace {

const char kUsage[] =
    "usage: fault-proxy --to PORT [--ipv6] [--delay MS] [--split N GAP_MS] [--for SECONDS]\n"
    "Forwards connections on a free loopback port to PORT on loopback, printing\n"
    "the port first. Commands on standard input, one a line:\n"
    "  stall MS, drop to_server|to_client N, inject to_server|to_client HEX,\n"
    "  delay MS, split N GAP_MS, hangup, busy N (the next N connections are\n"
    "  answered as a busy ser2net does)\n"
    "It ends when standard input closes or after --for SECONDS (default 120).\n";

bool way_of(const std::string& name, fault_proxy::Way* way) {
    if (name == "to_server") *way = fault_proxy::Way::to_server;
    else if (name == "to_client") *way = fault_proxy::Way::to_client;
    else return false;
    return true;
}

bool hex_bytes(const std::string& hex, fault_proxy::Bytes* out) {
    if (hex.size() % 2 != 0) return false;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        char* end = nullptr;
        const std::string pair = hex.substr(i, 2);
        const unsigned long b = std::strtoul(pair.c_str(), &end, 16);
        if (*end != '\0') return false;
        out->push_back(static_cast<std::uint8_t>(b));
    }
    return true;
}

// False for a line that is not a command.
bool apply(fault_proxy::Proxy& proxy, fault_proxy::Faults& faults, const std::string& line) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    fault_proxy::Way way{};
    std::string arg;
    long n = 0;
    long gap = 0;
    if (verb == "stall" && in >> n && n >= 0) {
        proxy.stall(std::chrono::milliseconds(n));
    } else if (verb == "drop" && in >> arg && way_of(arg, &way) && in >> n && n >= 0) {
        proxy.drop(way, static_cast<std::size_t>(n));
    } else if (verb == "inject" && in >> arg && way_of(arg, &way) && in >> arg) {
        fault_proxy::Bytes bytes;
        if (!hex_bytes(arg, &bytes)) return false;
        proxy.inject(way, bytes);
    } else if (verb == "delay" && in >> n && n >= 0) {
        faults.delay = std::chrono::milliseconds(n);
        proxy.set_faults(faults);
    } else if (verb == "split" && in >> n >> gap && n >= 0 && gap >= 0) {
        faults.split = static_cast<std::size_t>(n);
        faults.split_gap = std::chrono::milliseconds(gap);
        proxy.set_faults(faults);
    } else if (verb == "hangup") {
        proxy.hang_up();
    } else if (verb == "busy" && in >> n && n >= 0) {
        proxy.answer_busy(static_cast<std::size_t>(n));
    } else {
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int target = 0;
    bool ipv6 = false;
    long seconds = 120;
    fault_proxy::Faults faults;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--help") {
            std::cout << kUsage;
            return 0;
        } else if (a == "--to" && more) {
            target = std::atoi(argv[++i]);
        } else if (a == "--ipv6") {
            ipv6 = true;
        } else if (a == "--delay" && more) {
            faults.delay = std::chrono::milliseconds(std::atol(argv[++i]));
        } else if (a == "--split" && i + 2 < argc) {
            faults.split = static_cast<std::size_t>(std::atol(argv[++i]));
            faults.split_gap = std::chrono::milliseconds(std::atol(argv[++i]));
        } else if (a == "--for" && more) {
            seconds = std::atol(argv[++i]);
        } else {
            std::cerr << "fault-proxy: unknown or incomplete argument '" << a << "'\n" << kUsage;
            return 2;
        }
    }
    if (target <= 0 || target > 65535 || seconds <= 0) {
        std::cerr << "fault-proxy: --to PORT (1-65535) and a positive --for are needed\n";
        return 2;
    }
    fault_proxy::Proxy proxy(target, faults, ipv6);
    if (!proxy.ready()) {
        std::cerr << "fault-proxy: " << proxy.problem() << "\n";
        return 1;
    }
    std::cout << proxy.port() << std::endl;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::string pending;
    while (std::chrono::steady_clock::now() < end) {
        pollfd in{0, POLLIN, 0};
        if (poll(&in, 1, 100) <= 0) continue;
        char buffer[512];
        const ssize_t n = read(0, buffer, sizeof buffer);
        if (n <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t nl = pending.find('\n'); nl != std::string::npos;
             nl = pending.find('\n')) {
            const std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            if (!line.empty() && !apply(proxy, faults, line))
                std::cerr << "fault-proxy: not a command: " << line << "\n";
        }
    }
    return 0;
}
