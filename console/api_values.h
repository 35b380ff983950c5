// The checks every API handler makes on a request's JSON before anything
// is queued for the line: a refused value never reaches the robot.
#ifndef HALVO_CONSOLE_API_VALUES_H
#define HALVO_CONSOLE_API_VALUES_H

#include <chrono>
#include <initializer_list>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace console {

struct ApiRequest {
    std::string method;  // "GET", "POST"
    std::string path;    // "/api/servos/6/goto"
    std::string body;    // JSON text, "" for none
    // When it came in: a stop cancels every move that came before it.
    std::chrono::steady_clock::time_point arrived = std::chrono::steady_clock::now();
};

struct ApiReply {
    int status = 200;
    std::string body;  // JSON, or the trace for a download
    std::string content_type = "application/json";
    std::string download_name;  // set for a file to save
    std::string file;           // when set, the body is this file's, sent as it is read
};

ApiReply json_reply(int status, const nlohmann::json& body);

// A request the API refuses: its status and message.
struct Refused : std::runtime_error {
    Refused(int status_code, const std::string& message)
        : std::runtime_error(message), status(status_code) {}
    int status;
};

// The body as a JSON object ({} for none); Refused (400) otherwise.
nlohmann::json parse_body(const std::string& text);

// Refuses any member not named.
void only(const nlohmann::json& body, std::initializer_list<const char*> names);

// body[name], a whole number in low..high; fallback when absent (a
// fallback below low makes it required).
int whole(const nlohmann::json& body, const char* name, long long low, long long high,
          long long fallback = -1);

// body[name], a number (decimals allowed) in low..high; fallback when
// absent (a fallback below low makes it required).
double number(const nlohmann::json& body, const char* name, double low, double high,
              double fallback = -1);

// body[name], true or false; fallback when absent.
bool flag(const nlohmann::json& body, const char* name, bool fallback);

// "6" -> 6: a servo ID, 0-31.
int servo_id(const std::string& text);

// body[name] as {"ID": position, ...}: IDs 0-31, positions low..high, at
// least one.
std::map<int, int> positions(const nlohmann::json& body, const char* name, int low, int high);

// "/api/servos/6/goto" -> {"api", "servos", "6", "goto"}
std::vector<std::string> path_parts(const std::string& path);

}  // namespace console

#endif
