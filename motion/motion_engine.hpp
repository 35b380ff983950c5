// motion_engine.hpp: moving many ICS servos together, and finding them.
// The engine of libhalvo4_motion's C++17 API (halvo4_motion.hpp includes
// it, with the bus over the library's link; the C API, halvo4_motion.h, is
// the same engine for C and ctypes).
//
//   Trajectory  keyframes: a time in ms and the positions of the servos that
//               move, each segment with its interpolation profile; built in
//               code or read from a pose file
//   Player      streams a trajectory frame by frame on a clock, back to
//               back or at a fixed rate
//   go_to       from where the servos are to targets in a given time
//   scan        which IDs answer on the line, with their parameters
//   PlayResult  what was commanded and reported, frame by frame (CSV)
//
// Beside it: robot_description.hpp (joints by name, from a YAML file),
// motion_limits.hpp (each servo's speed and acceleration, time-scaling)
// and teach.hpp (teaching by hand); this header includes them.
//
// The engine does no I/O of its own. It computes frames on a Clock (the
// board clock, board_clock(), unless one is given) and sends every request
// through a ServoBus (servo_bus.hpp): the bus over libhalvo4_COM3's ICS
// link (link_bus.hpp), one of the caller's own, or a test's fake. The calls
// that take an open ICS link record (ICSData*, from ics_init) run on
// link_bus(record); as with every call on the link, nothing else may use
// COM3 meanwhile unless the bus holds the line's lock (ics_link_bus.hpp).
#ifndef HALVO4_MOTION_ENGINE_HPP
#define HALVO4_MOTION_ENGINE_HPP

#if (defined(_MSVC_LANG) ? _MSVC_LANG : __cplusplus) < 201703L
#error "motion_engine.hpp needs C++17"
#endif

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <iosfwd>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "halvo4_wire.h"
#include "hmotion_api.h"
#include "robot_description.hpp"
#include "servo_bus.hpp"

// libhalvo4_COM3's ICS link record (halvo4.h), taken by pointer.
struct ICSData;

namespace halvo::motion {

// The positions a trajectory commands: the servos' working range. 0 and
// 16383 are not positions on the wire (they free and hold a servo), and
// nothing outside this range is ever sent.
constexpr int kMinPosition = HALVO_POSITION_MIN;
constexpr int kMaxPosition = HALVO_POSITION_MAX;
constexpr int kMaxServoId = HALVO_ICS_MAX_ID;

// A reply timeout chosen from the line (the default): 10 ms at first, then
// twice the slowest exchange seen and twice as long after each late reply,
// up to 500 ms. 0 instead waits as the library's commands do (one second);
// any other value is a fixed wait in microseconds, up to kMaxReplyTimeoutUs.
constexpr int kReplyTimeoutFromLine = -1;
constexpr int kMaxReplyTimeoutUs = 10000000;

// How a segment goes from its start position to its end position:
//   linear   constant speed;
//   minjerk  the minimum-jerk quintic 10u^3 - 15u^4 + 6u^5: zero speed and
//            zero acceleration at both ends;
//   eased    a quarter sine, sin(u * pi / 2): fast at first, slowing into
//            the end, as servo_sweep's eased sweep;
//   step     stays at the start and jumps to the end at the segment's end;
//   spline   blends through its keyframes: consecutive spline segments are
//            one cubic spline with continuous speed and acceleration at
//            every keyframe between them, at rest at the run's two ends (a
//            lone spline segment is the cubic 3u^2 - 2u^3).
enum class Profile { linear, minjerk, eased, step, spline };

// "linear", "minjerk", "eased", "step", "spline" -> *out; false (and *out
// untouched) for any other name.
HMOTION_API bool parse_profile(const std::string& name, Profile* out);
HMOTION_API const char* profile_name(Profile profile);

// The fraction of the way, 0 to 1, at fraction u of the segment's time
// (u outside 0-1 is taken as 0 or 1): exactly 0 at u = 0 and 1 at u = 1,
// never decreasing.
HMOTION_API double profile_fraction(Profile profile, double u);

// The position at fraction u between from and to, rounded to the nearest
// whole position and kept within kMinPosition-kMaxPosition.
HMOTION_API int interpolate(Profile profile, int from, int to, double u);

HMOTION_API int clamp_position(int position);

// ---- Trajectories ----------------------------------------------------

// A refused pose file: what() is the one line "FILE:LINE: what" ("FILE:
// what" for a file that cannot be opened or read at all).
class HMOTION_API PoseError : public std::runtime_error {
public:
    PoseError(const std::string& file, int line, const std::string& what);
    const std::string& file() const noexcept { return file_; }
    int line() const noexcept { return line_; }  // 0: the file as a whole

private:
    std::string file_;
    int line_;
};

struct Keyframe {
    double t_ms = 0;
    std::map<int, int> positions;       // servo ID -> position, the servos named here
    Profile profile = Profile::linear;  // of the segment that ends at this keyframe
};

// Keyframes in increasing time. At each keyframe every servo is where the
// keyframe puts it, or, when the keyframe does not name it, where it was at
// the keyframe before (it keeps its last position). Before the first
// keyframe that names it a servo stands at that first position; after the
// last keyframe everything stands. A servo's motion from one keyframe to
// the next follows the later keyframe's profile. The motion starts at time
// 0 and lasts until the last keyframe.
//
// The pose file (text, UTF-8 or ASCII, LF or CRLF line ends):
//   halvo-pose 1                  the format and its version
//   ms profile 1 2 6              header: then the servo IDs, 0-31
//   0    step    7500 7500 7500   one keyframe a line: time in ms, profile
//   800  minjerk 9000 -    6000   of the segment ending here, a position
//   1500 linear  7500 7500 7500   per ID ("-": keeps its last position)
// With a robot description the header may name joints instead of IDs
// ("ms profile left_elbow 3"); a joint's column holds its values in the
// description's units (degrees may have decimals and a sign), each within
// the joint's limits.
// Fields are separated by spaces or tabs; lines that are empty or start
// with '#' (after the first line) are ignored. Times are non-negative ms
// (decimals allowed), strictly increasing, at most one hour; positions
// are whole numbers within kMinPosition-kMaxPosition; the first keyframe
// gives every servo its position.
class HMOTION_API Trajectory {
public:
    // Adds a keyframe after the last one. Throws std::invalid_argument for
    // a time that is negative, not finite or not after the previous
    // keyframe's, and for a servo ID outside 0-31; positions are clamped to
    // kMinPosition-kMaxPosition.
    void add_keyframe(double t_ms, const std::map<int, int>& positions,
                      Profile profile = Profile::linear);

    // Reads a pose file. Throws PoseError ("FILE:LINE: what") at the first
    // line that is not exactly as above, or for a file that cannot be read;
    // no trajectory comes out of a refused file.
    // robot: where joint names are allowed (nullptr: IDs only).
    static Trajectory load(const std::string& path, const RobotDescription* robot = nullptr);
    // The same reader over text already open; name is used in messages.
    static Trajectory parse(std::istream& in, const std::string& name,
                            const RobotDescription* robot = nullptr);
    // Writes it as a pose file the reader reads back to the same motion:
    // every position given; with a robot, the servos it describes by joint
    // name and value. save() throws PoseError ("FILE: reason").
    void write(std::ostream& out, const RobotDescription* robot = nullptr) const;
    void save(const std::string& path, const RobotDescription* robot = nullptr) const;

    // The servos the trajectory moves, ascending.
    std::vector<int> ids() const;
    // Servo id's position at time t_ms (clamped to 0 - duration); -1 for a
    // servo the trajectory does not name.
    int position_at(int id, double t_ms) const;
    // The same unrounded, and its speed in units a ms (0 for a servo it
    // does not name).
    double exact_at(int id, double t_ms) const;
    double velocity_at(int id, double t_ms) const;
    // The last keyframe's time; 0 for none.
    double duration_ms() const;
    const std::vector<Keyframe>& keyframes() const noexcept { return keyframes_; }
    bool empty() const noexcept { return keyframes_.empty(); }

    // Every keyframe's time scaled by factor (> 0), and moved by shift_ms
    // (the first keyframe stays at or after 0).
    Trajectory retimed(double factor, double shift_ms = 0) const;

private:
    // A servo's value at each keyframe (-1 before it is first named), and
    // its spline moments there (0 outside spline runs).
    struct Track {
        std::vector<int> values;
        std::vector<double> moments;
    };
    void fit_splines(std::size_t last);
    double segment_value(const Track& track, std::size_t i, double t_ms) const;

    std::vector<Keyframe> keyframes_;
    std::map<int, Track> tracks_;
};

// ---- The clock the player schedules on -----------------------------------

// Time for the scheduler, so a test can run it on a fake clock.
class HMOTION_API Clock {
public:
    virtual ~Clock();
    // The board clock: free-running ms, wrapping at 2^32.
    virtual std::uint32_t now_ms() = 0;
    // Monotonic microseconds on the same time line as now_ms, finer.
    virtual std::int64_t now_us() = 0;
    // Returns once now_us() >= t_us, as soon after as the OS allows; at
    // once when t_us has passed.
    virtual void sleep_until(std::int64_t t_us) = 0;
};

// The real clock: the board clock (timer_nowtime) refined to microseconds
// by the host's monotonic clock, and a sleep with the OS timer made as fine
// as it goes, which never busy-waits. Shared, thread-safe.
HMOTION_API Clock& board_clock();

// ---- Scan ------------------------------------------------------------

struct ServoInfo {
    int id;
    int position;  // -1 where a reading did not come whole
    int stretch;
    int speed;
    int current;
};

struct ScanOptions {
    int first_id = 0;
    int last_id = kMaxServoId;
    // Per request, after its echo (the board clock counts whole ms, so up
    // to 1 ms more); kReplyTimeoutFromLine, 0 or 1 to kMaxReplyTimeoutUs.
    int reply_timeout_us = kReplyTimeoutFromLine;
    // false: no position request at all (position -1), for servos that
    // must stay as they are, free ones free.
    bool read_position = true;
};

// The IDs from first_id to last_id that answer, ascending, with their
// readings. A servo is looked for with a stretch read; one that answers is
// then asked its speed, current and position. The position comes from the
// hold request (16383), the one request that reports it: the servo stays
// where it stands (a free servo is held in place, a moving one stops),
// nothing is moved; ScanOptions::read_position = false leaves it out. A
// reading that comes short or garbled is asked once more, then -1.
// A servo is listed only once it answered the stretch read whole (asked up
// to three times while its replies come damaged); a reply is taken only
// when it answers the request just sent (its first byte is that command's
// without the top bit, with that servo's ID), so a late reply is never
// credited to another ID. When late replies came, the IDs that had not
// answered are asked once more with the longer wait they showed was needed.
// Throws std::invalid_argument for IDs outside 0-31, first_id > last_id or
// a reply timeout out of range, and halvo::motion::LineError when the line
// itself fails.
HMOTION_API std::vector<ServoInfo> scan(ServoBus& bus, const ScanOptions& options = {});
HMOTION_API std::vector<ServoInfo> scan(ICSData* link, const ScanOptions& options = {});

// The scan with what it heard besides the servos it lists.
struct ScanReport {
    std::vector<ServoInfo> servos;
    // IDs that answered, but never whole: not listed.
    std::vector<int> damaged_ids;
    int bad_replies = 0;   // replies that came short or garbled
    int late_replies = 0;  // answers to an earlier request, read past
    // The wait per reply at the end (from the line: what the line showed).
    int reply_timeout_us = 0;
};
HMOTION_API ScanReport scan_report(ServoBus& bus, const ScanOptions& options = {});
HMOTION_API ScanReport scan_report(ICSData* link, const ScanOptions& options = {});

// The line failed under a scan (the link's message, without its newline),
// and how.
class HMOTION_API LineError : public std::runtime_error {
public:
    explicit LineError(const std::string& what, LineFailure failure = LineFailure::other)
        : std::runtime_error(what), failure_(failure) {}
    LineFailure failure() const noexcept { return failure_; }

private:
    LineFailure failure_;
};

// ---- Playing ---------------------------------------------------------

enum class OnMissing { skip, stop };
enum class TooFast;  // motion_limits.hpp
struct Frame;

// go_to's duration for "as fast as the limits allow" (the one negative
// duration it takes).
constexpr double kShortest = -2;

struct PlayOptions {
    // Frames a second; 0: each frame starts as soon as the one before ends.
    double rate_hz = 0;
    // A servo that does not answer, twice in a row within one frame (one
    // lost reply is a busy line or host), is reported once
    // (PlayResult::missing_ids) and then either left out of the frames that follow (skip) or the
    // motion ends there (stop).
    OnMissing on_missing = OnMissing::skip;
    // Wait for each reply after its echo: kReplyTimeoutFromLine (the
    // default), 0 (ics_pos itself, with its second) or 1 to
    // kMaxReplyTimeoutUs microseconds (the board clock adds up to 1 ms).
    int reply_timeout_us = kReplyTimeoutFromLine;

    // Playback: times through the motion (0: again and again until
    // stopped), how fast its time runs (2: twice as fast), and backwards.
    int repeat = 1;
    double speed = 1;
    bool reverse = false;
    // Each servo's limits (motion_limits.hpp), checked before anything is
    // sent; a motion that asks too much is stretched or refused as
    // too_fast says. nullptr: not checked. The table outlives the motion.
    const std::map<int, JointLimits>* limits = nullptr;
    TooFast too_fast{};  // TooFast::stretch
    // From where the servos stand (asked with a hold request) into the
    // first keyframe, in the shortest time the limits allow, instead of
    // jumping there.
    bool soft_start = false;

    // Every frame as it is sent (on the playing thread), with the result's
    // IDs; and how many frames the result keeps: the first half and the
    // last half of that many, so that a long motion's memory stays bounded
    // (all of its frames go to on_frame).
    std::function<void(const std::vector<int>& ids, const Frame& frame)> on_frame;
    std::size_t keep_frames = 100000;
};

struct Frame {
    double t_ms;                 // when the frame was sent, since the motion's start
    std::vector<int> commanded;  // per servo in PlayResult::ids order; the
                                 // position for t_ms (-1: not sent, skipped)
    std::vector<int> reported;   // the position the servo answered; -1: none
    double deadline_ms;          // when it was due (= t_ms back to back)
};

struct HMOTION_API PlayResult {
    std::vector<int> ids;
    std::vector<Frame> frames;
    // Frames that started more than 1 ms after their deadline.
    int late_frames = 0;
    // Replies that came short or were not the servo's (reported -1).
    int bad_replies = 0;
    // Answers to an earlier request that came in a later one's time: read
    // past, never taken for the servo asked.
    int late_replies = 0;
    // Servos that did not answer, in the order found (each once).
    std::vector<int> missing_ids;
    // Servos that were sent positions and answered, but never with a whole
    // reply of their own in the whole motion (each reply damaged or late):
    // no position they reported is known. Ascending.
    std::vector<int> unanswered_ids;
    // The motion ended before its last keyframe: stop(), a missing servo
    // with OnMissing::stop, or a line failure.
    bool stopped = false;
    // Why it ended early or did not start, empty otherwise (and after stop()).
    std::string error;
    // The line's failure that ended it, as a value; none otherwise.
    LineFailure line_failure = LineFailure::none;
    // Every frame sent, also those past keep_frames.
    std::size_t frames_sent = 0;
    // How much longer the limits made the motion (ms).
    double stretched_ms = 0;

    // CSV: a header "t_ms,deadline_ms,cmd_ID,rep_ID,..." (each servo's
    // commanded and reported column), then one row per frame; times with
    // three decimals; an empty field where a servo was not sent (cmd) or
    // no whole reply of its own came (rep).
    void write_csv(std::ostream& out) const;
};

// write_csv's header and one frame's row, for a motion written as it plays
// (PlayOptions::on_frame), whose memory then stays bounded.
HMOTION_API std::string csv_header(const std::vector<int>& ids);
HMOTION_API std::string csv_row(const Frame& frame, std::size_t servos);

// Streams trajectories. Each frame sends every servo still in the motion
// its position for the time the frame is actually sent (so a late frame
// never sends stale positions) and keeps what it reports. At a fixed rate
// frame k is due at k / rate_hz, the last keyframe's time gets a frame of
// its own, and a frame that ends past the next deadline is followed at once
// by one for the time then; the player sleeps until each deadline and
// never past it. After the last frame, or a stop, nothing more is sent:
// every servo stays at the position it was sent last.
class HMOTION_API Player {
public:
    // nullptr: board_clock(). The clock outlives the player.
    explicit Player(Clock* clock = nullptr);
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // Plays one motion to its end, or until stopped. One motion at a time:
    // a second play() while one runs returns at once with an error. An
    // empty trajectory or a null link gives an error and sends nothing.
    PlayResult play(ServoBus& bus, const Trajectory& trajectory, const PlayOptions& options = {});
    // On link_bus(link, nullptr, the player's clock).
    PlayResult play(ICSData* link, const Trajectory& trajectory, const PlayOptions& options = {});

    // halvo::motion::go_to on this player. The position requests before
    // the motion are part of its turn: a stop() during them ends it before
    // anything moves.
    PlayResult go_to(ServoBus& bus, const std::map<int, int>& targets, double duration_ms,
                     Profile profile, const PlayOptions& options = {});
    PlayResult go_to(ICSData* link, const std::map<int, int>& targets, double duration_ms,
                     Profile profile, const PlayOptions& options = {});

    // Ends the motion now playing within one frame (at the latest after
    // the exchange in progress), and drops what was queued; nothing when
    // none plays (a stop() before play() does not carry over). Any thread;
    // safe in a signal handler.
    void stop() noexcept;
    // As stop(), then frees every servo of the motion (position 0) before
    // anything else is sent. False when no motion plays (free them
    // yourself: free_servos).
    bool free_all() noexcept;

    // Holds the motion where it is (no frames are sent, the servos stand
    // at the last position sent) until resume(); its time stands still.
    void pause() noexcept;
    void resume() noexcept;
    bool paused() const noexcept { return paused_.load(); }
    bool playing() const noexcept { return playing_.load(); }

    // A chain: plays after the motion now playing (and what was queued
    // before it), on the same servos or fewer. False, with *why, when no
    // motion plays or it moves a servo the playing one does not.
    bool enqueue(const Trajectory& next, std::string* why = nullptr);

    // Changes where the playing motion goes without stopping it: from the
    // position and speed each servo has now to targets (ID -> position),
    // ending at rest, in duration_ms (kShortest: as fast as the limits
    // allow). What was queued still follows. False, with *why, when no
    // motion plays or a target names a servo it does not move.
    bool retarget(const std::map<int, int>& targets, double duration_ms = kShortest,
                  std::string* why = nullptr);

private:
    friend class PlayerTurn;  // one motion at a time
    friend class Stream;      // player.cpp
    PlayResult stream(ServoBus& bus, const Trajectory& trajectory, const PlayOptions& options,
                      PlayResult result);

    // A retarget asked: targets and duration_ms. A standard type, not one of
    // ours: the container's templates named after one of our types would be
    // exported with the API's names (they begin with their return type).
    using Retarget = std::pair<std::map<int, int>, double>;
    Clock* clock_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> free_all_{false};
    std::atomic<bool> paused_{false};
    std::atomic<bool> playing_{false};
    std::mutex mutex_;  // the queue, the retarget and the playing IDs
    std::deque<Trajectory> queue_;
    std::vector<Retarget> retargets_;
    std::vector<int> playing_ids_;
};

// Frees the servos (position 0: they go limp and stay where a hand puts
// them). The IDs that did not answer; throws LineError when the line fails.
HMOTION_API std::vector<int> free_servos(ServoBus& bus, const std::vector<int>& ids,
                                         int reply_timeout_us = 3000);
HMOTION_API std::vector<int> free_servos(ICSData* link, const std::vector<int>& ids,
                                         int reply_timeout_us = 3000);

// Moves the servos named in targets (ID -> position) from where each one
// reports being (asked with a hold request) to its target in duration_ms
// along profile, then plays that as Player::play. duration_ms kShortest:
// the shortest time options.limits allow (the ICS top speed for servos
// without limits). A servo that does not
// answer the first request (nor the one repeating it) is handled as
// options.on_missing says. player: the Player to run on (so another thread
// can stop it; Player::go_to); nullptr for one of its own.
HMOTION_API PlayResult go_to(ServoBus& bus, const std::map<int, int>& targets, double duration_ms,
                             Profile profile, const PlayOptions& options = {},
                             Player* player = nullptr);
HMOTION_API PlayResult go_to(ICSData* link, const std::map<int, int>& targets, double duration_ms,
                             Profile profile, const PlayOptions& options = {},
                             Player* player = nullptr);

}  // namespace halvo::motion

#include "mirror.hpp"
#include "motion_limits.hpp"
#include "teach.hpp"

#endif
