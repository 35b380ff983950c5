// `halvo ports`: one line a port (or one JSON object), with the probe's
// finding when asked for.
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "diag_commands.h"
#include "halvo4_diag.hpp"
#include "printable.h"

namespace halvo_cli {
namespace {

// The mask keeps the result at four digits: 1027 gives "0403". A negative value would come out as
// plausible digits (-1 as "ffff"), so callers test for it first.
std::string hex4(int value) {
    char text[12];
    std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(value) & 0xFFFFu);
    return text;
}

// The version of the JSON layout below (docs/serial-port.md names every
// field): raised whenever a field changes its meaning or type.
constexpr int kJsonVersion = 1;

// A JSON string, with the characters JSON requires escaped. The text is
// made printable first (valid UTF-8, no control bytes): a record's texts
// already are, and the device name the user typed need not be.
std::string json_string(const char* raw) {
    const std::string text = base::printable(raw);
    std::string out = "\"";
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text.c_str()); *c; ++c) {
        if (*c == '"' || *c == '\\') {
            out += '\\';
            out += static_cast<char>(*c);
        } else if (*c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", *c);
            out += escaped;
        } else {
            out += static_cast<char>(*c);
        }
    }
    return out + "\"";
}

// An empty text becomes null without quotes, so a JSON reader can tell an absent value from a
// string.
std::string json_text_or_null(const char* text) { return *text ? json_string(text) : "null"; }

std::string port_json(const hdiag_port& p) {
    std::string json = "{\"device\": " + json_string(p.device) +
                       ", \"kind\": " + json_string(hdiag_kind_name(p.kind)) +
                       ", \"stable_name\": " + json_text_or_null(p.stable_name);
    const bool usb = p.usb_vendor >= 0 && p.usb_product >= 0;
    json += ", \"vid\": " + (p.usb_vendor >= 0 ? std::to_string(p.usb_vendor) : "null");
    json += ", \"pid\": " + (p.usb_product >= 0 ? std::to_string(p.usb_product) : "null");
    json += ", \"usb_id\": " +
            (usb ? "\"" + hex4(p.usb_vendor) + ":" + hex4(p.usb_product) + "\"" : "null");
    json += ", \"manufacturer\": " + json_text_or_null(p.manufacturer) +
            ", \"product\": " + json_text_or_null(p.product) +
            ", \"serial\": " + json_text_or_null(p.serial) +
            ", \"driver\": " + json_text_or_null(p.driver) +
            ", \"description\": " + json_text_or_null(p.description);
    json += ", \"latency_timer_ms\": " +
            (p.latency_timer_ms >= 0 ? std::to_string(p.latency_timer_ms) : "null");
    return json;
}

std::string probe_json(const hdiag_probe_result& r) {
    return ", \"probe\": " + json_string(hdiag_probe_status_name(r.status)) +
           ", \"options\": " + (r.options >= 0 ? std::to_string(r.options) : "null") +
           ", \"detail\": " + json_text_or_null(r.detail);
}

// The list's opening and closing around one object a line.
void print_json_list(const std::vector<std::string>& objects) {
    std::printf("{\"version\": %d, \"ports\": [", kJsonVersion);
    for (std::size_t i = 0; i < objects.size(); ++i)
        std::printf("%s\n  %s}", i ? "," : "", objects[i].c_str());
    std::printf("%s]}\n", objects.empty() ? "" : "\n");
}

// "/dev/ttyUSB0  usb        0403:6001  FTDI  FT232R USB UART  serial ..."
std::string port_line(const hdiag_port& p) {
    std::string line = base::printable(p.device);
    if (line.size() < 14) line.resize(14, ' ');
    std::string kind = hdiag_kind_name(p.kind);
    kind.resize(9, ' ');
    line += "  " + kind;
    std::vector<std::string> parts;
    if (p.usb_vendor >= 0 && p.usb_product >= 0)
        parts.push_back(hex4(p.usb_vendor) + ":" + hex4(p.usb_product));
    const char* const texts[] = {p.manufacturer, p.product, p.description};
    std::copy_if(std::begin(texts), std::end(texts), std::back_inserter(parts),
                 [](const char* text) { return *text != '\0'; });
    if (*p.serial) parts.push_back("serial " + std::string(p.serial));
    if (p.latency_timer_ms >= 0)
        parts.push_back("latency " + std::to_string(p.latency_timer_ms) + " ms");
    if (*p.driver) parts.push_back("[" + std::string(p.driver) + "]");
    if (*p.stable_name) parts.emplace_back(p.stable_name);
    for (const std::string& part : parts) line += "  " + part;
    return line;
}

std::string probe_text(const hdiag_probe_result& r) {
    std::string text = std::string("  -> ") + hdiag_probe_status_name(r.status);
    if (*r.detail) text += ": " + std::string(r.detail);
    return text;
}

}  // namespace

int run_ports(const DiagLine& line) {
    try {
        if (!line.probe) {
            const auto ports = halvo::diag::list_ports(line.root);
            if (line.json) {
                std::vector<std::string> objects(ports.size());
                std::transform(ports.begin(), ports.end(), objects.begin(), port_json);
                print_json_list(objects);
            } else if (ports.empty()) {
                std::printf("no serial ports found\n");
            } else {
                for (const auto& p : ports) std::printf("%s\n", port_line(p).c_str());
            }
            return 0;
        }
        const auto results = halvo::diag::probe_ports(line.ports, line.timeout_ms, line.root);
        bool answered = false;
        std::vector<std::string> objects;
        objects.reserve(results.size());
        for (const auto& r : results) {
            answered = answered || r.status == HDIAG_PROBE_ANSWERED;
            if (line.json) objects.push_back(port_json(r.port) + probe_json(r));
            else std::printf("%s%s\n", port_line(r.port).c_str(), probe_text(r).c_str());
        }
        if (line.json) print_json_list(objects);
        else if (results.empty())
            std::printf(
                "no USB serial adapter found to probe; name the port: halvo ports --probe "
                "PORT\n");
        return answered ? 0 : 1;
    } catch (const std::runtime_error& error) {
        std::fprintf(stderr, "halvo ports: %s\n", base::printable(error.what()).c_str());
        return 1;
    }
}

}  // namespace halvo_cli
