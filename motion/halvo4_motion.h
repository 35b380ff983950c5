/*
 * libhalvo4_motion: timed trajectories over many ICS servos, and a scan of
 * the servos on the line. The plain C API of the engine that
 * halvo4_motion.hpp gives to C++ (see there for what each part does); made
 * for C programs and ctypes.
 *
 * Conventions. Every call takes the caller's open ICS link record
 * (ICSData*, from ics_init) where it talks to servos. Calls that can fail
 * take a message buffer (error, error_size): on failure it receives one
 * line of text, cut to fit and always ended with '\0'; it may be null. A
 * failure is a negative result or a null pointer. Handles (trajectory,
 * player, result) are made and freed only by these calls; freeing null does
 * nothing. Profiles and the on-missing choice are the HMOTION_* numbers.
 */
#ifndef HALVO4_MOTION_H
#define HALVO4_MOTION_H

#include <stddef.h>
#include <stdint.h>

#include "halvo4.h"
#include "halvo4_wire.h" /* the position range */
#include "hmotion_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Interpolation profiles of a segment. */
#define HMOTION_LINEAR 0
#define HMOTION_MINJERK 1
#define HMOTION_EASED 2
#define HMOTION_STEP 3
#define HMOTION_SPLINE 4 /* blends through its keyframes (halvo4_motion.hpp) */

/* What a motion does about a servo that does not answer. */
#define HMOTION_SKIP 0
#define HMOTION_STOP 1

/* The positions ever commanded (the servos' working range). */
#define HMOTION_MIN_POSITION HALVO_POSITION_MIN /* 3500 */
#define HMOTION_MAX_POSITION HALVO_POSITION_MAX /* 11500 */

/* "linear", "minjerk", "eased", "step", "spline" -> HMOTION_*; -1 for anything
 * else. */
HMOTION_API int hmotion_parse_profile(const char* name);

/* The position at fraction u (0-1) of a segment from `from` to `to`,
 * rounded, within HMOTION_MIN_POSITION-HMOTION_MAX_POSITION; -1 for an
 * unknown profile. */
HMOTION_API int hmotion_interpolate(int profile, int from, int to, double u);

/* ---- Scan ---------------------------------------------------------- */

typedef struct hmotion_servo_info {
    int32_t id;
    int32_t position; /* -1 where a reading did not come whole */
    int32_t stretch;
    int32_t speed;
    int32_t current;
} hmotion_servo_info;

/* A reply timeout chosen from the line (halvo::motion::kReplyTimeoutFromLine):
 * 10 ms at first, then twice the slowest exchange seen and twice as long
 * after each late reply, up to 500 ms. */
#define HMOTION_REPLY_TIMEOUT_FROM_LINE (-1)

/* The servos first_id to last_id (0-31) that answer, ascending, each
 * request waiting timeout_us for its reply after its echo
 * (HMOTION_REPLY_TIMEOUT_FROM_LINE, 0: the commands' own second, or
 * 1-10000000); a reply is taken only from the servo asked. Never moves a servo (the position is
 * read with a hold request, which keeps a servo where it stands). Writes up to capacity entries to
 * out (out may be null when capacity is 0) and returns how many servos
 * answered, which may be more than capacity; -1 for bad arguments or a
 * line failure, with the message. */
HMOTION_API int hmotion_scan(ICSData* link, int first_id, int last_id, int timeout_us,
                             hmotion_servo_info* out, int capacity, char* error, size_t error_size);

/* What a scan heard besides the servos it lists. */
typedef struct hmotion_scan_heard {
    int32_t bad_replies;      /* replies that came short or garbled */
    int32_t late_replies;     /* answers to an earlier request, read past */
    int32_t reply_timeout_us; /* the wait per reply at the end */
    int32_t damaged_count;    /* IDs that answered, but never whole (not listed) */
    int32_t damaged_ids[32];
} hmotion_scan_heard;

/* hmotion_scan, and what it heard into *heard (may be null). */
HMOTION_API int hmotion_scan_report(ICSData* link, int first_id, int last_id, int timeout_us,
                                    hmotion_servo_info* out, int capacity,
                                    hmotion_scan_heard* heard, char* error, size_t error_size);

/* ---- Trajectories -------------------------------------------------- */

typedef struct hmotion_trajectory hmotion_trajectory;

/* An empty trajectory; null only when out of memory. */
HMOTION_API hmotion_trajectory* hmotion_trajectory_new(void);
/* Reads a pose file; null with "FILE:LINE: what" when it is refused. */
HMOTION_API hmotion_trajectory* hmotion_trajectory_load(const char* path, char* error,
                                                        size_t error_size);
/* Adds a keyframe at t_ms after the last one: count servos, ids[i] to
 * positions[i] (clamped to the working range), profile of the segment that
 * ends here. 0; -1 with the message for a time not after the last
 * keyframe's, an ID outside 0-31 or an unknown profile (nothing added). */
HMOTION_API int hmotion_trajectory_add_keyframe(hmotion_trajectory* trajectory, double t_ms,
                                                const int* ids, const int* positions, int count,
                                                int profile, char* error, size_t error_size);
/* The last keyframe's time (0 for none). */
HMOTION_API double hmotion_trajectory_duration_ms(const hmotion_trajectory* trajectory);
/* The IDs it moves, ascending: up to capacity written, the number returned. */
HMOTION_API int hmotion_trajectory_ids(const hmotion_trajectory* trajectory, int* out,
                                       int capacity);
/* Servo id's position at t_ms; -1 for a servo it does not name. */
HMOTION_API int hmotion_trajectory_position_at(const hmotion_trajectory* trajectory, int id,
                                               double t_ms);
HMOTION_API void hmotion_trajectory_free(hmotion_trajectory* trajectory);

/* ---- Playing ------------------------------------------------------- */

typedef struct hmotion_play_options {
    double rate_hz;           /* frames a second; 0: back to back */
    int32_t on_missing;       /* HMOTION_SKIP or HMOTION_STOP */
    int32_t reply_timeout_us; /* per reply, after its echo: HMOTION_REPLY_TIMEOUT_FROM_LINE,
                                 0 (ics_pos and its second) or 1-10000000 */
} hmotion_play_options;

/* The defaults: back to back, skip, the reply timeout from the line. */
HMOTION_API void hmotion_play_options_init(hmotion_play_options* options);

typedef struct hmotion_player hmotion_player;
typedef struct hmotion_result hmotion_result;

/* A player on the board clock; null only when out of memory. */
HMOTION_API hmotion_player* hmotion_player_new(void);
/* Not while it plays. */
HMOTION_API void hmotion_player_free(hmotion_player* player);
/* Plays the trajectory to its end or until hmotion_player_stop; options may
 * be null for the defaults. The result (free it with hmotion_result_free),
 * also for a motion that ended early (its error says why); null with the
 * message only for bad arguments. */
HMOTION_API hmotion_result* hmotion_player_play(hmotion_player* player, ICSData* link,
                                                const hmotion_trajectory* trajectory,
                                                const hmotion_play_options* options, char* error,
                                                size_t error_size);
/* Ends the motion the player plays within one frame. Any thread; safe in a
 * signal handler. */
HMOTION_API void hmotion_player_stop(hmotion_player* player);
/* From where each of the count servos reports being to positions[i] in
 * duration_ms along profile. player may be null (one of its own, which
 * nothing can stop). As hmotion_player_play. */
HMOTION_API hmotion_result* hmotion_goto(ICSData* link, const int* ids, const int* positions,
                                         int count, double duration_ms, int profile,
                                         const hmotion_play_options* options,
                                         hmotion_player* player, char* error, size_t error_size);

/* ---- Results ------------------------------------------------------- *
 * Servo indexes follow hmotion_result_id's order; an index or frame out of
 * range gives -1 (times: -1.0). */

HMOTION_API int hmotion_result_servo_count(const hmotion_result* result);
HMOTION_API int hmotion_result_id(const hmotion_result* result, int servo_index);
HMOTION_API int hmotion_result_frame_count(const hmotion_result* result);
/* When frame was sent and when it was due, ms since the motion's start. */
HMOTION_API double hmotion_result_frame_time_ms(const hmotion_result* result, int frame);
HMOTION_API double hmotion_result_frame_deadline_ms(const hmotion_result* result, int frame);
/* The position sent (-1: not sent) and the one reported (-1: none). */
HMOTION_API int hmotion_result_commanded(const hmotion_result* result, int frame, int servo_index);
HMOTION_API int hmotion_result_reported(const hmotion_result* result, int frame, int servo_index);
HMOTION_API int hmotion_result_late_frames(const hmotion_result* result);
HMOTION_API int hmotion_result_bad_replies(const hmotion_result* result);
/* Answers to an earlier request, read past (never taken for the servo asked). */
HMOTION_API int hmotion_result_late_replies(const hmotion_result* result);
HMOTION_API int hmotion_result_missing_count(const hmotion_result* result);
HMOTION_API int hmotion_result_missing_id(const hmotion_result* result, int index);
/* Servos that answered, but never with a whole reply (PlayResult::unanswered_ids). */
HMOTION_API int hmotion_result_unanswered_count(const hmotion_result* result);
HMOTION_API int hmotion_result_unanswered_id(const hmotion_result* result, int index);
/* 1 when the motion ended before its end, else 0. */
HMOTION_API int hmotion_result_stopped(const hmotion_result* result);
/* Why it ended early; "" when it did not (or by hmotion_player_stop). Valid
 * until the result is freed. */
HMOTION_API const char* hmotion_result_error(const hmotion_result* result);
/* Writes the CSV (halvo::motion::PlayResult::write_csv) to path. 0; -1
 * with "PATH: reason". */
HMOTION_API int hmotion_result_write_csv(const hmotion_result* result, const char* path,
                                         char* error, size_t error_size);
HMOTION_API void hmotion_result_free(hmotion_result* result);

/* ---- Robot descriptions (robot_description.hpp) -------------------- */

typedef struct hmotion_robot hmotion_robot;

/* Reads and checks a description; null with every fault, "FILE:LINE: what"
 * one a line, when it is refused. */
HMOTION_API hmotion_robot* hmotion_robot_load(const char* path, char* error, size_t error_size);
HMOTION_API void hmotion_robot_free(hmotion_robot* robot);
HMOTION_API int hmotion_robot_joint_count(const hmotion_robot* robot);
/* Joint index's name (valid until the robot is freed) and servo ID; null
 * and -1 out of range. */
HMOTION_API const char* hmotion_robot_joint_name(const hmotion_robot* robot, int index);
HMOTION_API int hmotion_robot_joint_id(const hmotion_robot* robot, int index);
/* A joint's value (the description's units) as its servo position; -1 for
 * no such joint. */
HMOTION_API int hmotion_robot_position_of(const hmotion_robot* robot, const char* joint,
                                          double value);
/* A pose file that may name the robot's joints (robot may be null). */
HMOTION_API hmotion_trajectory* hmotion_trajectory_load_robot(const char* path,
                                                              const hmotion_robot* robot,
                                                              char* error, size_t error_size);
/* Writes the trajectory as a pose file, by joint name where robot (may be
 * null) describes the servo. 0; -1 with "PATH: reason". */
HMOTION_API int hmotion_trajectory_save(const hmotion_trajectory* trajectory, const char* path,
                                        const hmotion_robot* robot, char* error, size_t error_size);

/* ---- Playback control ---------------------------------------------- */

/* What to do about a motion that asks too much of a servo. */
#define HMOTION_STRETCH 0
#define HMOTION_REFUSE 1
/* hmotion_goto's and hmotion_player_retarget's duration for "as fast as the
 * limits allow". */
#define HMOTION_SHORTEST (-2.0)

typedef struct hmotion_playback {
    int32_t repeat;     /* times through; 0: until stopped */
    double speed;       /* 0.01-100; 1: as written */
    int32_t reverse;    /* 1: backwards */
    int32_t soft_start; /* 1: from where the servos stand into the first keyframe */
    int32_t too_fast;   /* HMOTION_STRETCH or HMOTION_REFUSE */
} hmotion_playback;

/* The defaults: once, as written, forwards, no soft start, stretch. */
HMOTION_API void hmotion_playback_init(hmotion_playback* playback);
/* The player's settings for each play and goto from now on; robot (may be
 * null: not limited) gives every servo's limits. 0; -1 with the message. */
HMOTION_API int hmotion_player_set_playback(hmotion_player* player,
                                            const hmotion_playback* playback,
                                            const hmotion_robot* robot, char* error,
                                            size_t error_size);
/* Any thread, while a motion plays (Player::pause ... free_all). */
HMOTION_API void hmotion_player_pause(hmotion_player* player);
HMOTION_API void hmotion_player_resume(hmotion_player* player);
/* 1 when a motion played and its servos are freed ahead of the queue; 0 when none plays. */
HMOTION_API int hmotion_player_free_all(hmotion_player* player);
/* 0; -1 with the message (no motion plays, a servo it does not move). */
HMOTION_API int hmotion_player_enqueue(hmotion_player* player, const hmotion_trajectory* trajectory,
                                       char* error, size_t error_size);
HMOTION_API int hmotion_player_retarget(hmotion_player* player, const int* ids,
                                        const int* positions, int count, double duration_ms,
                                        char* error, size_t error_size);
/* Every frame sent (the result keeps the first and last of a long motion),
 * and how much longer (ms) the limits made the motion. */
HMOTION_API int hmotion_result_frames_sent(const hmotion_result* result);
HMOTION_API double hmotion_result_stretched_ms(const hmotion_result* result);

/* ---- Teaching by hand (teach.hpp) ---------------------------------- */

typedef struct hmotion_teacher hmotion_teacher;

HMOTION_API hmotion_teacher* hmotion_teacher_new(void);
HMOTION_API void hmotion_teacher_free(hmotion_teacher* teacher);
/* A keyframe of the next sample; ends teaching. Any thread. */
HMOTION_API void hmotion_teacher_capture(hmotion_teacher* teacher);
HMOTION_API void hmotion_teacher_stop(hmotion_teacher* teacher);
/* Frees the count servos of ids and samples them (rate_hz 0: back to back)
 * until duration_ms (0: until hmotion_teacher_stop), a keyframe every
 * capture_every_ms (0: on hmotion_teacher_capture only); the taught
 * trajectory (free it), with *samples_taken when not null; null with the
 * message. */
HMOTION_API hmotion_trajectory* hmotion_teach(hmotion_teacher* teacher, ICSData* link,
                                              const int* ids, int count, double rate_hz,
                                              double capture_every_ms, double duration_ms,
                                              int* samples_taken, char* error, size_t error_size);
/* The position limits each teaching keeps its readings within, as the C++
 * TeachOptions::limits: a hand that takes a joint past them is taught the
 * limit, so the taught motion plays within them. set_limits takes every
 * joint of robot (null: none), and replaces what was set before; limit
 * sets one servo's (ID 0-31, 3500 <= min <= max <= 11500) beside them.
 * Any thread: a teaching already running keeps the table it started with.
 * 0; -1 with the message, the table unchanged. */
HMOTION_API int hmotion_teacher_set_limits(hmotion_teacher* teacher, const hmotion_robot* robot,
                                           char* error, size_t error_size);
HMOTION_API int hmotion_teacher_limit(hmotion_teacher* teacher, int id, int min_position,
                                      int max_position, char* error, size_t error_size);
/* Readings of the last teaching that were past a limit, taught as the
 * limit; -1 for no teacher. */
HMOTION_API long long hmotion_teacher_beyond_limits(const hmotion_teacher* teacher);

#ifdef __cplusplus
}
#endif

#endif /* HALVO4_MOTION_H */
