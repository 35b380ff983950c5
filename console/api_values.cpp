/*
 * Turns request text into checked values and a JSON value into a reply. A body is parsed first,
 * stray members are refused by only(), and then the fields are read one by one. A check that fails
 * throws Refused with status 400, so nothing after it in the handler runs. No state is kept
 * between calls.
 */
#include "api_values.h"

#include <cmath>
#include <sstream>

#include "halvo4_wire.h"

namespace console {

using nlohmann::json;

ApiReply json_reply(int status, const json& body) {
    // dump() throws on a string that is not valid UTF-8, so text from outside must be cut at whole
    // characters before it gets here.
    return {status, body.dump(), "application/json", "", ""};
}

json parse_body(const std::string& text) {
    if (text.empty()) return json::object();
    json body = json::parse(text, nullptr, false);
    if (body.is_discarded()) throw Refused(400, "the body is not JSON");
    if (!body.is_object()) throw Refused(400, "the body must be a JSON object");
    return body;
}

void only(const json& body, std::initializer_list<const char*> names) {
    for (const auto& item : body.items()) {
        bool known = false;
        for (const char* name : names) known = known || item.key() == name;
        if (!known) throw Refused(400, "unknown field '" + item.key() + "'");
    }
}

int whole(const json& body, const char* name, long long low, long long high, long long fallback) {
    const auto found = body.find(name);
    if (found == body.end()) {
        // With low 0 and the default fallback of -1 the field is required, since -1 < 0; with low
        // -5 the same -1 would be returned. The fallback is not compared with high.
        if (fallback < low) throw Refused(400, std::string("'") + name + "' is missing");
        return static_cast<int>(fallback);
    }
    if (!found->is_number_integer())
        throw Refused(400, std::string("'") + name + "' must be a whole number");
    // Compared as a long long before the cast: 5000000000 does not fit an int, and a high that
    // does fit refuses it here.
    const auto value = found->get<long long>();
    if (value < low || value > high)
        throw Refused(400, std::string("'") + name + "' must be " + std::to_string(low) + "-" +
                               std::to_string(high) + ", not " + std::to_string(value));
    return static_cast<int>(value);
}

double number(const json& body, const char* name, double low, double high, double fallback) {
    const auto found = body.find(name);
    if (found == body.end()) {
        if (fallback < low) throw Refused(400, std::string("'") + name + "' is missing");
        return fallback;
    }
    if (!found->is_number()) throw Refused(400, std::string("'") + name + "' must be a number");
    const double value = found->get<double>();
    if (!std::isfinite(value) || value < low || value > high) {
        // Whole bounds are shown without decimals, 5.0 as 5 but 0.5 as 0.5; the 1e15 limit keeps
        // the cast within a long long.
        const auto shown = [](double v) {
            return v == std::floor(v) && std::fabs(v) < 1e15
                       ? std::to_string(static_cast<long long>(v))
                       : json(v).dump();
        };
        throw Refused(400, std::string("'") + name + "' must be " + shown(low) + "-" + shown(high) +
                               ", not " + found->dump());
    }
    return value;
}

bool flag(const json& body, const char* name, bool fallback) {
    const auto found = body.find(name);
    if (found == body.end()) return fallback;
    if (!found->is_boolean())
        throw Refused(400, std::string("'") + name + "' must be true or false");
    return found->get<bool>();
}

int servo_id(const std::string& text) {
    // At most two characters, all digits, so stoi can neither overflow nor meet a sign; "06" is
    // taken as 6.
    if (text.empty() || text.size() > 2 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        throw Refused(400, "servo ID '" + text + "' is not a number " HALVO_TEXT_ID_RANGE);
    const int id = std::stoi(text);
    if (id > HALVO_ICS_MAX_ID)
        throw Refused(400, "servo ID " + text + " is not " HALVO_TEXT_ID_RANGE);
    return id;
}

std::map<int, int> positions(const json& body, const char* name, int low, int high) {
    const auto found = body.find(name);
    if (found == body.end()) throw Refused(400, std::string("'") + name + "' is missing");
    if (!found->is_object() || found->empty())
        throw Refused(400, std::string("'") + name + "' must be an object of ID: position");
    std::map<int, int> out;
    for (const auto& item : found->items()) {
        // Wrapped as a one-member object so that whole() can do the type and range checks. Its
        // message then names 'position', not the ID.
        const json one = {{"position", item.value()}};
        out[servo_id(item.key())] = whole(one, "position", low, high);
    }
    return out;
}

std::vector<std::string> path_parts(const std::string& path) {
    std::vector<std::string> out;
    std::stringstream in(path);
    std::string part;
    // Empty parts are dropped, so "/api//fleet/" gives the same two parts as "/api/fleet".
    while (std::getline(in, part, '/'))
        if (!part.empty()) out.push_back(part);
    return out;
}

}  // namespace console
