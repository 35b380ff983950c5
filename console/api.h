// The JSON API under /api/, for the page and for scripts (docs/console.md).
// Each handler checks every value against what the library's call accepts
// before anything is queued for the line, so a refused request sends no
// byte; the calls then run on the line owner's thread.
#ifndef HALVO_CONSOLE_API_H
#define HALVO_CONSOLE_API_H

#include <nlohmann/json.hpp>
#include <string>

#include "line_owner.h"
#include "line_spy.h"

namespace console {

struct ApiRequest {
    std::string method;  // "GET", "POST"
    std::string path;    // "/api/servos/6/goto"
    std::string body;    // JSON text, "" for none
};

struct ApiReply {
    int status = 200;
    std::string body;  // JSON, or the trace for a download
    std::string content_type = "application/json";
    std::string download_name;  // set for a file to save
    std::string file;           // when set, the body is this file's, sent as it is read
};

// The link's status as the page shows it.
nlohmann::json status_json(const LinkStatus& status);

class Api {
public:
    Api(LineOwner& line, LineSpy& spy) : line_(line), spy_(spy) {}
    ApiReply handle(const ApiRequest& request);

private:
    ApiReply servo_call(const std::string& action, int id, const nlohmann::json& body);
    ApiReply trace_call(const std::string& action);

    LineOwner& line_;
    LineSpy& spy_;
};

}  // namespace console

#endif
