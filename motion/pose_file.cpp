// The pose file reader. Strict: the first fault ends the reading with one
// line naming the file and the line, and no trajectory comes out of it, so
// a typo never turns into a motion.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <istream>
#include <sstream>
#include <string>
#include <vector>

#include "motion_engine.hpp"
#include "output_file.h"

namespace halvo::motion {
namespace {

const char* const kMagic = "halvo-pose";
// The messages in Reader spell this number out as 1, so a change here has to reach them too.
constexpr int kVersion = 1;
constexpr double kMaxTimeMs = 3600000;  // an hour: anything longer is a typo
constexpr std::size_t kMaxLine = 4096;

// Runs of spaces and tabs count as one separator, so no field is empty and a blank line gives an
// empty list.
std::vector<std::string> fields_of(const std::string& line) {
    std::vector<std::string> fields;
    std::string field;
    for (char c : line) {
        if (c == ' ' || c == '\t') {
            if (!field.empty()) fields.push_back(std::move(field));
            // A moved-from string has no promised content; clearing it makes it ready for the next
            // field.
            field.clear();
        } else {
            field += c;
        }
    }
    if (!field.empty()) fields.push_back(std::move(field));
    return fields;
}

// Digits only: no sign, no exponent, no hexadecimal, nothing after.
bool whole_number(const std::string& text, long* out) {
    // Nine digits at most keeps the value at 999999999 or less, which fits even a 32-bit long, so
    // the sum below can't overflow.
    if (text.empty() || text.size() > 9) return false;
    long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    *out = v;
    return true;
}

// Digits with at most one decimal point inside or after them.
bool milliseconds(const std::string& text, double* out) {
    // Both sides of the point must pass whole_number, so each has one to nine digits: "12.5" is
    // checked as 12 and 5. Without a point, substr takes the whole text. The two checked numbers
    // are then dropped, and the value comes from stod, which would by itself have accepted signs,
    // exponents and trailing text.
    const std::size_t dot = text.find('.');
    const std::string whole = text.substr(0, dot);
    const std::string fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
    long w = 0;
    long f = 0;
    if (!whole_number(whole, &w)) return false;
    if (dot != std::string::npos && !whole_number(fraction, &f)) return false;
    *out = std::stod("0" + text);
    return true;
}

// A signed decimal: a joint's value in degrees or ICS units.
bool joint_value(const std::string& text, double* out) {
    // One minus is taken off here and the rest goes through milliseconds: "-12.5" becomes 12.5,
    // then -12.5. A plus sign or a second minus is refused there as a non-digit.
    const bool negative = !text.empty() && text[0] == '-';
    const std::string digits = negative ? text.substr(1) : text;
    double v = 0;
    if (digits.empty() || digits[0] == '.' || !milliseconds(digits, &v)) return false;
    *out = negative ? -v : v;
    return true;
}

// %g keeps six significant digits and drops trailing zeros, so 90.0 prints as 90.
std::string number_text(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// Serves one reading: the line count, columns and keyframes build up in its fields, and read()
// moves the result out at the end.
class Reader {
public:
    Reader(std::istream& in, const std::string& name, const RobotDescription* robot)
        : in_(in), name_(name), robot_(robot) {}

    Trajectory read() {
        std::string line;
        // Blank and comment lines are not skipped here, because the format line must be the very
        // first line.
        if (!next(&line, false)) {
            line_ = 1;
            fail("empty file, expected \"halvo-pose 1\"");
        }
        format(line);
        if (!next(&line, true)) {
            ++line_;  // where the header should have been
            fail("no header row (\"ms profile\" and the servo IDs)");
        }
        header(line);
        // By the time the rows run out, line_ points at the end of the file; the saved number lets
        // the error point at the header instead.
        const int header_line = line_;
        while (next(&line, true)) keyframe(line);
        if (trajectory_.empty()) {
            line_ = header_line;
            fail("no keyframes after the header");
        }
        // A member is not moved on return by itself; without std::move the whole trajectory would
        // be copied.
        return std::move(trajectory_);
    }

private:
    [[noreturn]] void fail(const std::string& what) const { throw PoseError(name_, line_, what); }

    // The next line, without its line end; comments and blank lines are
    // skipped when skip_blank.
    bool next(std::string* line, bool skip_blank) {
        // Skipped lines are counted too, so line_ matches what an editor shows.
        while (std::getline(in_, *line)) {
            ++line_;
            if (line->size() > kMaxLine) fail("line longer than 4096 characters");
            // load opens the file in binary mode, so the carriage return of a CRLF line end is
            // still here. It has already counted towards the length limit.
            if (!line->empty() && line->back() == '\r') line->pop_back();
            if (line->find('\0') != std::string::npos) fail("not a text line (a NUL byte)");
            if (!skip_blank) return true;
            const std::vector<std::string> f = fields_of(*line);
            // A # marks a comment only at the start of the first field; further along it is
            // ordinary text.
            if (!f.empty() && f[0][0] != '#') return true;
        }
        // getline stops at the end of the input and on a read error alike; only bad() tells a
        // broken read from a finished file. errno is copied before the message is built, since
        // building it could change errno.
        if (in_.bad()) {
            const int error = errno;
            throw PoseError(name_, 0, std::string("cannot read: ") + std::strerror(error));
        }
        return false;
    }

    void format(const std::string& line) const {
        const std::vector<std::string> f = fields_of(line);
        if (f.size() != 2 || f[0] != kMagic)
            fail("not a pose file: the first line must be \"halvo-pose 1\"");
        long version = 0;
        if (!whole_number(f[1], &version)) fail("bad format version \"" + f[1] + "\"");
        if (version != kVersion)
            fail("pose format version " + f[1] + " is not supported (this reader reads 1)");
    }

    void header(const std::string& line) {
        const std::vector<std::string> f = fields_of(line);
        if (f.size() < 2 || f[0] != "ms" || f[1] != "profile")
            fail("the header row must start with \"ms profile\", then the servo IDs");
        if (f.size() == 2) fail("no servo IDs in the header row");
        bool seen[kMaxServoId + 1] = {};
        for (std::size_t i = 2; i < f.size(); ++i) {
            long id = 0;
            const Joint* joint = nullptr;
            // A number is taken as a servo ID before joint names are tried, so its column holds
            // raw positions even when a robot is given.
            const bool number = whole_number(f[i], &id);
            if (!number && robot_) joint = robot_->joint(f[i]);
            if (joint) id = joint->id;
            if (!number && !joint && robot_)
                fail("\"" + f[i] +
                     "\" is neither a servo ID " HALVO_TEXT_ID_RANGE " nor a joint of " +
                     robot_->source());
            if (!number && !joint) fail("servo ID \"" + f[i] + "\" is not " HALVO_TEXT_ID_RANGE);
            // This must come before seen[id], which has kMaxServoId + 1 entries. It covers IDs
            // that came from a joint as well.
            if (id > kMaxServoId) fail("servo ID \"" + f[i] + "\" is not " HALVO_TEXT_ID_RANGE);
            // Joints are compared by ID, so naming a joint and also giving its servo number counts
            // as a duplicate.
            if (seen[id]) fail("servo ID " + std::to_string(id) + " appears twice");
            seen[id] = true;
            // ids_ and joints_ grow together: entry i of both describes field i + 2 of each
            // keyframe row.
            ids_.push_back(static_cast<int>(id));
            joints_.push_back(joint);
        }
    }

    void keyframe(const std::string& line) {
        const std::vector<std::string> f = fields_of(line);
        // next() passes on only rows with at least one field, so this can't wrap below zero.
        const std::size_t given = f.size() - 1;
        double t = 0;
        if (!milliseconds(f[0], &t)) fail("time \"" + f[0] + "\" is not a number of ms");
        if (t > kMaxTimeMs) fail("time " + f[0] + " is past one hour (3600000 ms)");
        // Times must strictly increase: after a keyframe at 500, another 500 is refused and 500.5
        // passes.
        if (!trajectory_.empty() && !(t > trajectory_.duration_ms()))
            fail("time " + f[0] + " is not after the keyframe before it");
        // Guards the use of f[1] and the given - 1 below.
        if (given < 1) fail("no profile and no positions");
        Profile profile = Profile::linear;
        if (!parse_profile(f[1], &profile))
            fail("unknown profile \"" + f[1] + "\" (linear, minjerk, eased, step)");
        if (given - 1 != ids_.size())
            fail("expected " + std::to_string(ids_.size()) + " positions, one per servo, found " +
                 std::to_string(given - 1));
        std::map<int, int> positions;
        for (std::size_t i = 0; i < ids_.size(); ++i) {
            const std::string& text = f[i + 2];
            std::string servo = "servo " + std::to_string(ids_[i]) + ": position ";
            // A dash leaves the servo out of this keyframe's map. The first keyframe has to place
            // every servo, so a dash is refused there.
            if (text == "-") {
                if (trajectory_.empty())
                    fail("servo " + std::to_string(ids_[i]) +
                         " has no position in the first keyframe");
                continue;
            }
            if (joints_[i]) {
                positions[ids_[i]] = joint_position(*joints_[i], text);
                continue;
            }
            long p = 0;
            if (!whole_number(text, &p))
                fail(servo.append("\"").append(text).append("\" is not a number"));
            if (p < kMinPosition || p > kMaxPosition)
                fail(servo.append(text).append(" is outside " HALVO_TEXT_POSITION_RANGE));
            positions[ids_[i]] = static_cast<int>(p);
        }
        trajectory_.add_keyframe(t, positions, profile);
    }

    // Takes the value in the joint's own units, limits included, and converts it to a servo
    // position. robot_ is set whenever this runs, because header() finds joints only through it.
    int joint_position(const Joint& joint, const std::string& text) const {
        double v = 0;
        const std::string what = "joint " + joint.name + ": ";
        if (!joint_value(text, &v)) fail(what + "\"" + text + "\" is not a number");
        if (v < joint.min || v > joint.max)
            fail(what + text + " is outside its limits " + number_text(joint.min) + " to " +
                 number_text(joint.max));
        return robot_->position_of(joint, v);
    }

    std::istream& in_;
    // A reference, so the caller's string must outlive the Reader.
    const std::string& name_;
    const RobotDescription* robot_;
    // Lines read so far, which is also the number of the current line, counted from 1.
    int line_ = 0;
    std::vector<int> ids_;
    std::vector<const Joint*> joints_;  // per column, nullptr: a servo ID
    Trajectory trajectory_;
};

}  // namespace

Trajectory Trajectory::parse(std::istream& in, const std::string& name,
                             const RobotDescription* robot) {
    return Reader(in, name, robot).read();
}

Trajectory Trajectory::load(const std::string& path, const RobotDescription* robot) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw PoseError(path, 0, std::string("cannot open: ") + std::strerror(errno));
    return parse(in, path, robot);
}

// A column is headed by the joint's name when the robot has one for that ID, otherwise by the ID.
// Text with joint names needs a robot with those joints to be read back.
void Trajectory::write(std::ostream& out, const RobotDescription* robot) const {
    const std::vector<int> servos = ids();
    std::vector<const Joint*> joints;
    out << kMagic << ' ' << kVersion << "\nms profile";
    for (int id : servos) {
        joints.push_back(robot ? robot->joint_of_id(id) : nullptr);
        if (joints.back()) out << ' ' << joints.back()->name;
        else out << ' ' << id;
    }
    out << '\n';
    for (std::size_t k = 0; k < keyframes_.size(); ++k) {
        char time[32];
        // Three decimals are printed, then trailing zeros and a bare point are cut: 12.5 goes from
        // "12.500" to "12.5", and 100 from "100.000" to "100". The zero loop stops at the point,
        // so zeros of the whole part stay.
        std::snprintf(time, sizeof time, "%.3f", keyframes_[k].t_ms);
        std::string t = time;
        while (t.back() == '0') t.pop_back();
        if (t.back() == '.') t.pop_back();
        out << t << ' ' << profile_name(keyframes_[k].profile);
        for (std::size_t i = 0; i < servos.size(); ++i) {
            // values runs parallel to keyframes_, and a negative entry means no position: {-1, -1,
            // 7500} writes 7500 in all three rows. The search relies on each track holding at
            // least one real position.
            const std::vector<int>& values = tracks_.at(servos[i]).values;
            // Before its first keyframe a servo stands at its first position.
            const int p = values[k] >= 0 ? values[k]
                                         : *std::find_if(values.begin(), values.end(),
                                                         [](int v) { return v >= 0; });
            if (joints[i]) {
                // Within the joint's limits as read back, rounding and all.
                const double v = robot->value_of(*joints[i], p);
                // Rounding to hundredths can step over a limit, which joint_position would then
                // refuse. With a minimum of -45.678, that value rounds to -45.68 and is clamped
                // back to -45.678.
                const double kept =
                    std::clamp(std::round(v * 100) / 100, joints[i]->min, joints[i]->max);
                out << ' ' << number_text(kept);
            } else {
                out << ' ' << p;
            }
        }
        out << '\n';
    }
}

void Trajectory::save(const std::string& path, const RobotDescription* robot) const {
    // Reached without following a link another user could have planted.
    base::OutputFile out;
    std::string reason;
    if (!out.open(path, {}, &reason)) throw PoseError(path, 0, "cannot write: " + reason);
    std::ostringstream text;
    write(text, robot);
    // close() is checked as well as write(), so a failure that shows up only on closing is
    // reported too.
    if (!out.write(text.str()) || !out.close())
        throw PoseError(path, 0, "cannot write: " + out.error());
}

}  // namespace halvo::motion
