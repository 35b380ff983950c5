// The C calls of the player, go_to and the result.
#include <exception>
#include <new>
#include <sstream>
#include <string>

#include "c_api.h"
#include "output_file.h"

using halvo::motion::copy_error;
using halvo::motion::Frame;
using halvo::motion::OnMissing;
using halvo::motion::PlayOptions;
using halvo::motion::PlayResult;
using halvo::motion::Profile;

namespace {

// Plays trajectories and single moves for C callers and hands back what happened as a handle. Play
// and goto take the same path: the caller's options are checked and laid over the engine's
// defaults, the player's stored playback settings are added, the engine runs, and its result moves
// into a heap handle. Failures thrown as std::exception turn into a message and a null return, so
// they do not cross into C. The readers take a null handle or a bad index and answer with a fixed
// value. The caller owns the handle until hmotion_result_free.
bool options_of(const hmotion_play_options* in, PlayOptions* out, char* error, size_t size) {
    if (!in) return true;
    if (in->on_missing != HMOTION_SKIP && in->on_missing != HMOTION_STOP) {
        copy_error(error, size, "on_missing must be HMOTION_SKIP or HMOTION_STOP");
        return false;
    }
    out->rate_hz = in->rate_hz;
    out->on_missing = in->on_missing == HMOTION_STOP ? OnMissing::stop : OnMissing::skip;
    out->reply_timeout_us = in->reply_timeout_us;
    return true;
}

// The result as a handle; null (with the message) when there is no memory
// for it.
hmotion_result* handed_over(PlayResult&& result, char* error, size_t size) {
    auto* handle = new (std::nothrow) hmotion_result;
    if (!handle) {
        copy_error(error, size, "out of memory");
        return nullptr;
    }
    // The result passed in is a temporary of the calling function, so it is moved out before it
    // ends with that call.
    handle->result = std::move(result);
    return handle;
}

const Frame* frame_of(const hmotion_result* r, int frame) {
    // With 3 frames, 0 to 2 are accepted and 3 gives null. The pointer leads into the handle's own
    // list, so it must not be kept past hmotion_result_free.
    if (!r || frame < 0 || static_cast<std::size_t>(frame) >= r->result.frames.size())
        return nullptr;
    return &r->result.frames[static_cast<std::size_t>(frame)];
}

int servo_value(const std::vector<int>& values, int index) {
    // An index outside the list reads as -1, which a caller cannot tell from a -1 stored in the
    // list.
    if (index < 0 || static_cast<std::size_t>(index) >= values.size()) return -1;
    return values[static_cast<std::size_t>(index)];
}

}  // namespace

extern "C" {

void hmotion_play_options_init(hmotion_play_options* options) {
    if (!options) return;
    // The rate and the timeout come from a default PlayOptions, so they follow the engine when its
    // defaults change; on_missing is a C constant and is set here by name.
    const PlayOptions defaults;
    options->rate_hz = defaults.rate_hz;
    options->on_missing = HMOTION_SKIP;
    options->reply_timeout_us = defaults.reply_timeout_us;
}

hmotion_player* hmotion_player_new(void) { return new (std::nothrow) hmotion_player; }

// No play or goto may still be running on the player: their options point at the limit table
// inside it.
void hmotion_player_free(hmotion_player* player) { delete player; }

void hmotion_player_stop(hmotion_player* player) {
    if (player) player->player.stop();
}

hmotion_result* hmotion_player_play(hmotion_player* player, ICSData* link,
                                    const hmotion_trajectory* trajectory,
                                    const hmotion_play_options* options, char* error,
                                    size_t error_size) {
    PlayOptions o;
    if (!player || !trajectory) {
        copy_error(error, error_size, "no player or no trajectory");
        return nullptr;
    }
    if (!options_of(options, &o, error, error_size)) return nullptr;
    // Fills the fields options_of leaves alone. When limits are on, o.limits points into the
    // player, so the table has to stay as it is until play returns.
    player->apply(&o);
    try {
        // A handle does not by itself mean the run went well: the result has an error text of its
        // own, read with hmotion_result_error.
        return handed_over(player->player.play(link, trajectory->trajectory, o), error, error_size);
    } catch (const std::exception& e) {
        copy_error(error, error_size, e.what());
        return nullptr;
    }
}

hmotion_result* hmotion_goto(ICSData* link, const int* ids, const int* positions, int count,
                             double duration_ms, int profile, const hmotion_play_options* options,
                             hmotion_player* player, char* error, size_t error_size) {
    PlayOptions o;
    Profile p = Profile::linear;
    // A count of 0 passes even with null arrays, and the engine gets an empty target list; a count
    // of 2 with either array null is refused.
    if (count < 0 || (count > 0 && (!ids || !positions))) {
        copy_error(error, error_size, "no IDs and positions");
        return nullptr;
    }
    // The number is checked against the range of the C constants before it becomes a Profile, as a
    // cast alone would accept any int.
    if (!halvo::motion::profile_of(profile, &p)) {
        copy_error(error, error_size, "unknown profile " + std::to_string(profile));
        return nullptr;
    }
    if (!options_of(options, &o, error, error_size)) return nullptr;
    // Without a player the engine's default playback settings apply and no limit table is set
    // here.
    if (player) player->apply(&o);
    try {
        std::map<int, int> targets;
        // An ID given twice keeps its last position: IDs 3, 3 with positions 7000, 8000 send servo
        // 3 to 8000.
        for (int i = 0; i < count; ++i) targets[ids[i]] = positions[i];
        return handed_over(halvo::motion::go_to(link, targets, duration_ms, p, o,
                                                player ? &player->player : nullptr),
                           error, error_size);
    } catch (const std::exception& e) {
        copy_error(error, error_size, e.what());
        return nullptr;
    }
}

int hmotion_result_servo_count(const hmotion_result* r) {
    // -1 means no result, which keeps it apart from 0, a result without servos.
    return r ? static_cast<int>(r->result.ids.size()) : -1;
}

int hmotion_result_id(const hmotion_result* r, int servo_index) {
    return r ? servo_value(r->result.ids, servo_index) : -1;
}

int hmotion_result_frame_count(const hmotion_result* r) {
    return r ? static_cast<int>(r->result.frames.size()) : -1;
}

double hmotion_result_frame_time_ms(const hmotion_result* r, int frame) {
    const Frame* f = frame_of(r, frame);
    return f ? f->t_ms : -1.0;
}

double hmotion_result_frame_deadline_ms(const hmotion_result* r, int frame) {
    const Frame* f = frame_of(r, frame);
    return f ? f->deadline_ms : -1.0;
}

int hmotion_result_commanded(const hmotion_result* r, int frame, int servo_index) {
    const Frame* f = frame_of(r, frame);
    // Two lookups can fail, the frame and then the servo within it, and both give -1.
    return f ? servo_value(f->commanded, servo_index) : -1;
}

int hmotion_result_reported(const hmotion_result* r, int frame, int servo_index) {
    const Frame* f = frame_of(r, frame);
    return f ? servo_value(f->reported, servo_index) : -1;
}

int hmotion_result_late_frames(const hmotion_result* r) { return r ? r->result.late_frames : -1; }

int hmotion_result_bad_replies(const hmotion_result* r) { return r ? r->result.bad_replies : -1; }
int hmotion_result_late_replies(const hmotion_result* r) { return r ? r->result.late_replies : -1; }

int hmotion_result_missing_count(const hmotion_result* r) {
    return r ? static_cast<int>(r->result.missing_ids.size()) : -1;
}

int hmotion_result_missing_id(const hmotion_result* r, int index) {
    return r ? servo_value(r->result.missing_ids, index) : -1;
}

int hmotion_result_unanswered_count(const hmotion_result* r) {
    return r ? static_cast<int>(r->result.unanswered_ids.size()) : -1;
}

int hmotion_result_unanswered_id(const hmotion_result* r, int index) {
    return r ? servo_value(r->result.unanswered_ids, index) : -1;
}

// A null handle gives 0 here, the same as a run that was not stopped, where the counts give -1.
int hmotion_result_stopped(const hmotion_result* r) { return r && r->result.stopped ? 1 : 0; }

const char* hmotion_result_error(const hmotion_result* r) {
    // The text belongs to the handle and goes with it; a caller that needs it longer must copy it
    // first.
    return r ? r->result.error.c_str() : "";
}

int hmotion_result_write_csv(const hmotion_result* r, const char* path, char* error,
                             size_t error_size) {
    if (!r || !path) {
        copy_error(error, error_size, "no result or no file named");
        return -1;
    }
    // Reached without following a link another user could have planted.
    base::OutputFile out;
    std::string reason;
    base::OutputOptions csv_bytes;
    csv_bytes.exact_bytes = true;
    if (!out.open(path, csv_bytes, &reason)) {
        copy_error(error, error_size, std::string(path) + ": " + reason);
        return -1;
    }
    // The whole table is built in memory first, so the file gets it in a single write.
    std::ostringstream csv;
    r->result.write_csv(csv);
    // Closing counts as part of the writing, since a failure may show only then; after a failed
    // write the close is not tried here.
    if (!out.write(csv.str()) || !out.close()) {
        copy_error(error, error_size, std::string(path) + ": " + out.error());
        return -1;
    }
    return 0;
}

void hmotion_result_free(hmotion_result* r) { delete r; }

}  // extern "C"
