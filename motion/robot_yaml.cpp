// The robot description reader, on yaml-cpp. Strict: every fault found is
// one message "FILE:LINE: what", and nothing comes out of a file with any,
// so a typo in a limit never reaches a servo.
#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "motion_engine.hpp"
#include "robot_description.hpp"

namespace halvo::motion {
namespace {

// 1048576 bytes; a file of exactly this size is still read.
constexpr std::size_t kMaxFileBytes = 1 << 20;  // a description is a page or two
// Applies in both directions, and in ICS units even when the joint values are in degrees.
constexpr double kMaxTrim = 1000;               // ICS units

// yaml-cpp counts lines from 0 and messages from 1; a node without a mark gives 0.
int line_of(const YAML::Node& node) { return node.Mark().is_null() ? 0 : node.Mark().line + 1; }

// Serves one read: the checks add accepted values to parts_ and faults to messages_, and neither
// is cleared. A check that fails normally records its fault and lets the rest go on, so one run
// reports as much as it can.
class Reader {
public:
    explicit Reader(std::string file) : file_(std::move(file)) { parts_.source = file_; }

    RobotDescription read(const std::string& text) {
        YAML::Node root;
        // A syntax error leaves no tree to check, so it is thrown alone and at once.
        try {
            root = YAML::Load(text);
        } catch (const YAML::Exception& e) {
            fault(e.mark.is_null() ? 1 : e.mark.line + 1, "not YAML: " + e.msg);
            throw DescriptionError(messages_);
        }
        // Empty text loads as a null node and is refused here too.
        if (!root.IsMap()) {
            fault(1, "not a robot description: the first line must be \"halvo-robot: 1\"");
            throw DescriptionError(messages_);
        }
        top(root);
        // The one gate between parts_ and a caller: parts_ may be half filled when there are
        // faults, so it is handed over only when there are none.
        if (!messages_.empty()) throw DescriptionError(messages_);
        return RobotDescription(parts_);
    }

private:
    void fault(int line, const std::string& what) {
        messages_.push_back(file_ + ":" + std::to_string(line) + ": " + what);
    }
    void fault(const YAML::Node& node, const std::string& what) { fault(line_of(node), what); }

    // The keys of a mapping, each checked to be known and to appear once.
    std::map<std::string, YAML::Node> keys_of(const YAML::Node& map, const std::string& where,
                                              const std::vector<std::string>& known) {
        std::map<std::string, YAML::Node> keys;
        for (auto it = map.begin(); it != map.end(); ++it) {
            // A key that is itself a list or mapping has no text, so it is stood for by "?".
            const std::string key = it->first.IsScalar() ? it->first.Scalar() : "?";
            // The first value stays in keys and the later one is only reported, so the checks that
            // follow still have a value to work on.
            if (keys.count(key)) {
                std::string what = where;
                what += "\"" + key + "\" appears twice";
                fault(it->first, what);
                continue;
            }
            // An empty known list accepts every key; joints and home use that, as their keys are
            // joint names.
            if (!known.empty() && std::find(known.begin(), known.end(), key) == known.end()) {
                std::string what = where;
                what += "unknown key \"" + key + "\" (";
                for (std::size_t k = 0; k < known.size(); ++k) {
                    if (k > 0) what += ", ";
                    what += known[k];
                }
                fault(it->first, what + ")");
                continue;
            }
            keys[key] = it->second;
        }
        return keys;
    }

    // Accepts a node only if strtod uses up its whole text, so "90deg" is refused. On failure the
    // fault is recorded and *out keeps its former value, which lets callers keep their defaults.
    bool number(const YAML::Node& node, const std::string& what, double* out) {
        const std::string text = node.IsScalar() ? node.Scalar() : "";
        char* end = nullptr;
        // strtod reports overflow, as for 1e999, only through errno, which has to be cleared
        // first.
        errno = 0;
        const double v = text.empty() ? 0 : std::strtod(text.c_str(), &end);
        // strtod also takes hexadecimal such as 0x10; the letters x and p rule that out, while the
        // e of 1e3 stays allowed.
        const bool plain = !text.empty() && text.find_first_of("xXpP") == std::string::npos;
        // plain is tested first because end is still null when the text is empty. The isfinite
        // test refuses the words inf and nan, which strtod accepts.
        if (!plain || errno != 0 || *end != '\0' || !std::isfinite(v)) {
            fault(node, what + " \"" + (node.IsScalar() ? text : "?") + "\" is not a number");
            return false;
        }
        *out = v;
        return true;
    }

    bool whole(const YAML::Node& node, const std::string& what, long low, long high, long* out) {
        double v = 0;
        if (!number(node, what, &v)) return false;
        // Judged by value, not spelling: 3.0 passes as 3 and 3.5 does not. The range is tested
        // before the cast, so the conversion to long can't overflow.
        if (v != std::floor(v) || v < static_cast<double>(low) || v > static_cast<double>(high)) {
            fault(node, what + " " + node.Scalar() + " is not a whole number " +
                            std::to_string(low) + "-" + std::to_string(high));
            return false;
        }
        *out = static_cast<long>(v);
        return true;
    }

    // Order matters: units must be settled before joints, whose range check converts by them, and
    // joints must be read before home and mirror, which look their names up in parts_.joints.
    void top(const YAML::Node& root) {
        auto keys = keys_of(
            root, "", {"halvo-robot", "name", "units", "speed_at_127", "joints", "home", "mirror"});
        if (!keys.count("halvo-robot")) {
            fault(1, "not a robot description: the first line must be \"halvo-robot: 1\"");
            return;
        }
        const YAML::Node version = keys["halvo-robot"];
        // The text is compared, so 1.0 is not version 1. Another version ends the checks here,
        // with no faults listed about its sections.
        if (!version.IsScalar() || version.Scalar() != std::to_string(kRobotDescriptionVersion)) {
            fault(version, "robot description version \"" +
                               (version.IsScalar() ? version.Scalar() : "?") +
                               "\" is not supported (this reader reads 1)");
            return;
        }
        if (keys.count("name")) parts_.name = keys["name"].IsScalar() ? keys["name"].Scalar() : "";
        units(keys);
        // Optional; without it Parts keeps its default of kUnitsPerMsAtFullSpeed.
        if (keys.count("speed_at_127")) {
            double v = 0;
            if (number(keys["speed_at_127"], "speed_at_127", &v)) {
                if (v <= 0 || v > 1000)
                    fault(keys["speed_at_127"],
                          "speed_at_127 must be above 0 and at most 1000 "
                          "(ICS units a ms)");
                else parts_.units_per_ms_at_127 = v;
            }
        }
        // Without joints, each name in home and mirror would be reported as unknown, so the checks
        // stop.
        if (!keys.count("joints")) {
            fault(1, "no \"joints\"");
            return;
        }
        joints(keys["joints"]);
        if (keys.count("home")) home(keys["home"]);
        else fault(1, "no \"home\" pose");
        if (keys.count("mirror")) mirror(keys["mirror"]);
    }

    void units(std::map<std::string, YAML::Node>& keys) {
        if (!keys.count("units")) {
            fault(1, "no \"units\" (ics or degrees)");
            return;
        }
        const YAML::Node u = keys["units"];
        const std::string text = u.IsScalar() ? u.Scalar() : "?";
        if (text == "ics") parts_.units = Units::ics;
        else if (text == "degrees") parts_.units = Units::degrees;
        else fault(u, "units \"" + text + "\" is neither ics nor degrees");
        // While this is false, parts_.units is only its default, and joint() skips the range check
        // rather than convert by the wrong unit.
        units_known_ = text == "ics" || text == "degrees";
    }

    void joints(const YAML::Node& node) {
        if (!node.IsMap() || node.size() == 0) {
            fault(node, "\"joints\" must map each joint's name to its servo");
            return;
        }
        // Called for its report of repeated names; its map is sorted by name, so the loop below
        // walks the node itself.
        const auto named = keys_of(node, "joint ", {});
        std::map<long, std::string> ids;
        // In the file's order, not the names'.
        for (auto it = node.begin(); it != node.end(); ++it) {
            const std::string name = it->first.IsScalar() ? it->first.Scalar() : "";
            // A name already accepted is passed over, since keys_of has reported the repeat.
            if (!named.count(name) || std::any_of(parts_.joints.begin(), parts_.joints.end(),
                                                  [&](const Joint& j) { return j.name == name; }))
                continue;
            if (!good_name(name)) {
                fault(it->first, "joint name \"" + name +
                                     "\" must be letters, digits and _, starting with a letter");
                continue;
            }
            Joint j;
            j.name = name;
            j.line = line_of(it->first);
            if (!joint(it->second, &j)) {
                // home and mirror skip the names in this set, so a joint with a bad limit isn't
                // also reported there as missing.
                refused_.insert(name);  // no follow-on faults about it
                continue;
            }
            // Only accepted joints hold an ID, and the map keeps the holder's name for the
            // message. IDs must be unique because positions_of and limits key their results by
            // them, where a second joint would replace the first.
            const auto taken = ids.find(j.id);
            if (taken != ids.end()) {
                fault(it->second["id"], "joint " + name + ": servo ID " + std::to_string(j.id) +
                                            " is joint " + taken->second + "'s too");
                continue;
            }
            ids[j.id] = name;
            parts_.joints.push_back(j);
        }
    }

    // One to 64 characters. The casts are needed because isalpha and isalnum are undefined for
    // negative char values, which bytes above 127 can be.
    static bool good_name(const std::string& name) {
        if (name.empty() || name.size() > 64 || !std::isalpha(static_cast<unsigned char>(name[0])))
            return false;
        return std::all_of(name.begin(), name.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
        });
    }

    // Fills *j as it goes and returns true only if no fault was added. It does not stop at the
    // first, so *j may be partly filled on false and must then be dropped.
    bool joint(const YAML::Node& node, Joint* j) {
        const std::string at = "joint " + j->name + ": ";
        if (!node.IsMap()) {
            fault(node, at + "must be a mapping (id, min, max, ...)");
            return false;
        }
        // Success is judged by this count, so faults recorded inside keys_of, speed and range
        // refuse the joint as well.
        const std::size_t before = messages_.size();
        auto keys = keys_of(
            node, at,
            {"id", "direction", "trim", "min", "max", "max_speed", "ics_speed", "max_accel"});
        // Used on the left of &&, so a missing key gives one message and its value is never looked
        // at.
        const auto need = [&](const char* key) {
            if (keys.count(key)) return true;
            fault(node, at + "no \"" + key + "\"");
            return false;
        };
        long v = 0;
        if (need("id") && whole(keys["id"], at + "id", 0, kMaxServoId, &v))
            j->id = static_cast<int>(v);
        if (keys.count("direction")) {
            const YAML::Node d = keys["direction"];
            // Compared as text: "+1" and "1.0" are refused. Only 1 and -1 keep value_of's division
            // an exact inverse of position_of's multiplication.
            if (d.IsScalar() && (d.Scalar() == "1" || d.Scalar() == "-1"))
                j->direction = d.Scalar() == "1" ? 1 : -1;
            else
                fault(d, at + "direction \"" + (d.IsScalar() ? d.Scalar() : "?") +
                             "\" is neither 1 nor -1");
        }
        // Optional, 0 when absent; exactly 1000 either way passes.
        if (keys.count("trim") && number(keys["trim"], at + "trim", &j->trim) &&
            std::fabs(j->trim) > kMaxTrim)
            fault(keys["trim"],
                  at + "trim " + keys["trim"].Scalar() + " is more than 1000 ICS units either way");
        const bool has_min = need("min") && number(keys["min"], at + "min", &j->min);
        const bool has_max = need("max") && number(keys["max"], at + "max", &j->max);
        // Compared only when both were read, as otherwise one side would be the default 0. Equal
        // limits are refused too.
        if (has_min && has_max && !(j->min < j->max))
            fault(keys["max"],
                  at + "max " + keys["max"].Scalar() + " is not above min " + keys["min"].Scalar());
        speed(keys, at, j);
        if (need("max_accel") && number(keys["max_accel"], at + "max_accel", &j->max_accel) &&
            !(j->max_accel > 0))
            fault(keys["max_accel"], at + "max_accel must be above 0");
        // Needs known units and two real limits; a default 0 in ICS units would be reported as out
        // of range.
        if (units_known_ && has_min && has_max) range(keys, at, *j);
        return messages_.size() == before;
    }

    void speed(std::map<std::string, YAML::Node>& keys, const std::string& at, Joint* j) {
        const bool given = keys.count("max_speed") != 0;
        const bool ics = keys.count("ics_speed") != 0;
        // Equal flags mean both keys or neither, so exactly one has to be given.
        if (given == ics) {
            fault(given ? keys["ics_speed"] : keys.begin()->second,
                  at + "give either max_speed or ics_speed");
            return;
        }
        long v = 0;
        // Starting at 1 keeps 0 free as the mark for "max_speed given", which limits_of tests.
        if (ics && whole(keys["ics_speed"], at + "ics_speed", 1, kMaxIcsSpeed, &v))
            j->ics_speed = static_cast<int>(v);
        if (given && number(keys["max_speed"], at + "max_speed", &j->max_speed) &&
            !(j->max_speed > 0))
            fault(keys["max_speed"], at + "max_speed must be above 0");
    }

    // The limits and the trim must stay within the servos' working range.
    void range(std::map<std::string, YAML::Node>& keys, const std::string& at, const Joint& j) {
        // Both ends are checked as servo positions, with the sum position_of uses but without its
        // clamp, which would hide the excess. In ICS units, a max of 11450 with trim 100 and
        // direction 1 lands on 11550 and is refused.
        for (const char* key : {"min", "max"}) {
            const double value = std::string(key) == "min" ? j.min : j.max;
            const double ics =
                parts_.units == Units::degrees ? kCentrePosition + value * kUnitsPerDegree : value;
            const double p = kCentrePosition + j.trim + j.direction * (ics - kCentrePosition);
            // Half a unit of slack allows for rounding: 135.01 degrees is 11500.3, which
            // position_of rounds to 11500.
            if (p < kMinPosition - 0.5 || p > kMaxPosition + 0.5) {
                std::ostringstream s;
                s << at << key << " " << keys[key].Scalar() << " is servo position "
                  << std::lround(p) << ", outside " HALVO_TEXT_POSITION_RANGE;
                fault(keys[key], s.str());
            }
        }
    }

    // A home pose must give every accepted joint a value within its limits, the limits themselves
    // included.
    void home(const YAML::Node& node) {
        if (!node.IsMap()) {
            fault(node, "\"home\" must map joint names to values");
            return;
        }
        auto keys = keys_of(node, "home: ", {});
        for (auto& [name, value] : keys) {
            if (refused_.count(name)) continue;
            // The init-capture is there because a structured binding can't be captured directly by
            // a lambda before C++20.
            const auto j =
                std::find_if(parts_.joints.begin(), parts_.joints.end(),
                             [&name = name](const Joint& joint) { return joint.name == name; });
            if (j == parts_.joints.end()) {
                fault(value, "home: no joint named \"" + name + "\"");
                continue;
            }
            double v = 0;
            if (!number(value, "home: " + name, &v)) continue;
            if (v < j->min || v > j->max) {
                fault(value, "home: " + name + " " + value.Scalar() + " is outside its limits " +
                                 keys_text(j->min) + " to " + keys_text(j->max));
                continue;
            }
            parts_.home[name] = v;
        }
        // Looks in keys, not parts_.home, so a joint whose value was refused above isn't also
        // reported as having none.
        for (const Joint& j : parts_.joints)
            if (!keys.count(j.name)) fault(node, "home: no value for joint " + j.name);
    }

    // Default stream formatting keeps six significant digits, so 10166.6667 shows as 10166.7 in a
    // message; the comparison used the full value.
    static std::string keys_text(double v) {
        std::ostringstream s;
        s << v;
        return s.str();
    }

    void mirror(const YAML::Node& node) {
        if (!node.IsSequence()) {
            fault(node, "\"mirror\" must be a list of pairs [left, right]");
            return;
        }
        // A joint may be in one pair only: mirrored() handles pairs one after another, and a
        // shared joint would have its value erased or overwritten by the later pair.
        std::set<std::string> paired;
        for (const YAML::Node& pair : node) {
            if (!pair.IsSequence() || pair.size() != 2 || !pair[0].IsScalar() ||
                !pair[1].IsScalar()) {
                fault(pair, "mirror: each pair must be [left, right], two joint names");
                continue;
            }
            const std::string a = pair[0].Scalar();
            const std::string b = pair[1].Scalar();
            bool good = true;
            // Both names are checked even if the first fails, so one pair can give two messages.
            for (const std::string& name : {a, b}) {
                if (refused_.count(name)) {
                    good = false;
                } else if (std::none_of(parts_.joints.begin(), parts_.joints.end(),
                                        [&](const Joint& j) { return j.name == name; })) {
                    fault(pair, "mirror: no joint named \"" + name + "\"");
                    good = false;
                } else if (paired.count(name)) {
                    fault(pair, "mirror: joint " + name + " is in another pair already");
                    good = false;
                }
            }
            // The loop above lets [a, a] through, as names enter paired only further down.
            if (good && a == b) {
                fault(pair, "mirror: joint " + a + " is paired with itself");
                good = false;
            }
            if (!good) continue;
            // Reached by good pairs only, so a refused pair doesn't block its joints from a later
            // one.
            paired.insert(a);
            paired.insert(b);
            parts_.mirror.emplace_back(a, b);
        }
    }

    std::string file_;
    // What has been accepted so far; complete only when messages_ is empty.
    RobotDescription::Parts parts_;
    std::vector<std::string> messages_;
    std::set<std::string> refused_;  // joints with faults of their own
    // Set by units(), read by joint().
    bool units_known_ = false;
};

}  // namespace

// name becomes both the description's source() and the FILE part of each message.
RobotDescription RobotDescription::parse(const std::string& text, const std::string& name) {
    if (text.find('\0') != std::string::npos)
        throw DescriptionError({name + ": not a text file (a NUL byte)"});
    // A new Reader for each call, so no faults or joints carry over from an earlier text.
    return Reader(name).read(text);
}

RobotDescription RobotDescription::load(const std::string& path) {
    // Binary mode keeps the bytes as they are, without newline translation on platforms that do
    // it.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw DescriptionError({path + ": cannot open: " + std::strerror(errno)});
    std::string text;
    char chunk[4096];
    // A final short read sets the fail state but still delivers bytes, hence the gcount test: 5000
    // bytes arrive as 4096 and then 904, and the next try gets 0 and ends the loop.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        text.append(chunk, static_cast<std::size_t>(in.gcount()));
        // Tested after each chunk, so an oversized or endless source is given up at most one chunk
        // past the limit.
        if (text.size() > kMaxFileBytes)
            throw DescriptionError({path + ": larger than 1 MiB, not a robot description"});
    }
    // The loop ends alike on end of file and on an I/O error; bad() tells them apart, so a partly
    // read file isn't parsed as a whole one.
    if (in.bad()) throw DescriptionError({path + ": cannot read: " + std::strerror(errno)});
    return parse(text, path);
}

}  // namespace halvo::motion
