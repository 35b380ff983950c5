#include "trace/replay_trace.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

#ifdef _WIN32
#include <io.h>
#include <share.h>
#else
#include <sys/file.h>
#include <unistd.h>
#endif

#include "printable.h"
#include "trace/trace_format.h"

namespace ostrelio::replay {
namespace {

struct Keyword {
    const char* word;
    // cppcheck-suppress unusedStructMember ; read through the find_if result in parse_event
    EventKind kind;
};
// Words are matched whole and in lower case, so the order of the entries does not matter.
const Keyword kKeywords[] = {
    {"open", EventKind::open},      {"config", EventKind::config}, {"send", EventKind::send},
    {"echo", EventKind::echo},      {"recv", EventKind::recv},     {"timeout", EventKind::timeout},
    {"lost", EventKind::lost},      {"quiet", EventKind::quiet},   {"close", EventKind::close},
    {"flush", EventKind::flush_rx},  // rx or tx, from its argument
};

// The next blank-separated word of *rest, taken off it; empty at the end.
std::string_view take_token(std::string_view* rest) {
    std::size_t start = 0;
    while (start < rest->size() && (*rest)[start] == ' ') ++start;
    // Only the space character separates words. A tab stays inside a token and makes the check of
    // that token fail.
    std::size_t end = start;
    while (end < rest->size() && (*rest)[end] != ' ') ++end;
    const std::string_view token = rest->substr(start, end - start);
    // The blanks after the token stay in *rest; the next call skips them. With nothing but blanks
    // left, start and end both reach the size, so the token is empty and so is *rest.
    rest->remove_prefix(end);
    return token;
}

// The tokens are views into text and must not outlive the line they were cut from.
std::vector<std::string_view> split_blanks(std::string_view text) {
    std::vector<std::string_view> tokens;
    for (std::string_view t = take_token(&text); !t.empty(); t = take_token(&text))
        tokens.push_back(t);
    return tokens;
}

// Empty text is not a number. parse_ms relies on this to refuse "5." and ".5", and check_header to
// refuse a line without a version.
bool all_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Milliseconds: digits (at most 12), optionally a point and more digits.
bool parse_ms(std::string_view text, double* ms) {
    // Without a point, find gives npos and substr takes the whole text. Signs and exponents fail
    // the digit test, so a parsed time is never negative.
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    const bool fraction_ok = point == std::string_view::npos || all_digits(fraction);
    if (!all_digits(whole) || !fraction_ok || whole.size() > 12) return false;
    // Exact digits, then one division: the nearest double, whatever the
    // locale's decimal point.
    std::uint64_t digits = 0;
    // "101.410" folds to 101410 with 3 places, and 101410 / 1000 gives 101.41. At most 12 digits
    // before the point and 6 after it make 18, which fits in 64 bits without overflow.
    int places = 0;
    // cppcheck-suppress useStlAlgorithm ; a plain loop reads as the digits it folds
    for (char c : whole) digits = digits * 10 + static_cast<std::uint64_t>(c - '0');
    for (char c : fraction) {
        // Further digits are cut off, not rounded: "0.1234567" becomes 123456 / 1e6. The limit
        // also keeps places within the seven entries of kPowers.
        if (places == 6) break;  // beyond a nanosecond nothing is recorded
        digits = digits * 10 + static_cast<std::uint64_t>(c - '0');
        ++places;
    }
    static const double kPowers[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6};
    const double value = static_cast<double>(digits) / kPowers[places];
    *ms = value;
    return true;
}

// Takes upper case as well, though the spy writes lower case. The -1 lets parse_bytes tell a bad
// digit from the value 0.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Outside text in a message: quoted, with control bytes shown escaped.
std::string quoted(std::string_view text) { return "\"" + base::printable(text) + "\""; }

std::string hex_byte(unsigned char byte) {
    std::string text;
    trace::append_hex(&text, &byte, 1);
    return text;
}

// Appends to *bytes as it goes, so after a failure the bytes before the bad one are still there;
// TraceChecker::line then drops the whole event. The word serves only for the message.
bool parse_bytes(std::string_view args, std::string_view word, Bytes* bytes, std::string* what) {
    std::string_view arg = take_token(&args);
    if (arg.empty()) {
        *what = quoted(word) + " needs the bytes in hex";
        return false;
    }
    for (; !arg.empty(); arg = take_token(&args)) {
        // The length is tested before either character is read, so a one-letter token gives -1
        // instead of reading past its end.
        const int high = arg.size() == 2 ? hex_digit(arg[0]) : -1;
        const int low = arg.size() == 2 ? hex_digit(arg[1]) : -1;
        if (high < 0 || low < 0) {
            *what = "bad byte " + quoted(arg) + ": two hex digits a byte";
            return false;
        }
        // The high digit comes first: "fe" gives 15 << 4 | 14, which is 254.
        bytes->push_back(static_cast<unsigned char>(high << 4 | low));
    }
    return true;
}

// Checks only the form, as in "115200 8E1": a speed of up to 9 digits, then data bits 5 to 8, a
// parity letter and 1 or 2 stop bits. Nothing is kept, since the event has no place for the
// settings.
bool valid_settings(const std::vector<std::string_view>& args) {
    if (args.size() != 2 || !all_digits(args[0]) || args[0].size() > 9) return false;
    const std::string_view frame = args[1];
    return frame.size() == 3 && frame[0] >= '5' && frame[0] <= '8' &&
           std::strchr("NOE", frame[1]) != nullptr && (frame[2] == '1' || frame[2] == '2');
}

// Takes a trailing "(failed)" off args.
bool take_failed(std::string_view* args) {
    // Trailing blanks are skipped by moving end, without changing args, so a line that has no
    // failure mark comes back as it was.
    std::size_t end = args->size();
    while (end > 0 && (*args)[end - 1] == ' ') --end;
    const std::string_view failed = trace::kFailed;
    if (end < failed.size() || args->substr(end - failed.size(), failed.size()) != failed)
        return false;
    const std::size_t start = end - failed.size();
    // The mark must be a word of its own. In "08(failed)" it stays in args, and parse_bytes then
    // refuses that token as a bad byte.
    if (start > 0 && (*args)[start - 1] != ' ') return false;
    *args = args->substr(0, start);
    return true;
}

// The arguments of one event. False with *what set when they do not fit.
bool parse_arguments(std::string_view word, std::string_view args, Event* event,
                     std::string* what) {
    // The keyword table gives flush_rx for both purges, so testing that one kind here covers
    // "flush tx" too. The mark has to come off first, or it would be counted among the arguments
    // below.
    const bool may_fail = event->kind == EventKind::config || event->kind == EventKind::send ||
                          event->kind == EventKind::flush_rx;
    if (may_fail) event->failed = take_failed(&args);
    switch (event->kind) {
        case EventKind::send:
        case EventKind::echo:
        case EventKind::recv: return parse_bytes(args, word, &event->bytes, what);
        default: break;
    }
    // The byte events have returned by now; the other kinds are checked by the number and the text
    // of their words.
    const std::vector<std::string_view> list = split_blanks(args);
    switch (event->kind) {
        case EventKind::open:
            // One word or more will do, so a device name with blanks in it passes. The name itself
            // is not kept.
            if (list.empty()) *what = "\"open\" needs the device name";
            break;
        case EventKind::config:
            if (!valid_settings(list))
                *what = "\"config\" needs speed and frame format, e.g. \"115200 8E1\"";
            break;
        case EventKind::flush_rx:
        case EventKind::flush_tx:
            if (list.size() != 1 || (list[0] != "rx" && list[0] != "tx"))
                *what = "\"flush\" takes \"rx\" or \"tx\"";
            else if (list[0] == "tx") event->kind = EventKind::flush_tx;
            break;
        case EventKind::quiet: {
            // Parsed only to prove that it is a number. The replay makes no use of the length of a
            // silence.
            double length = 0;
            if (list.size() != 3 || list[0] != "for" || list[2] != "ms" ||
                !parse_ms(list[1], &length))
                *what = "\"quiet\" needs \"for N ms\"";
            break;
        }
        case EventKind::timeout:
        case EventKind::lost:
        case EventKind::close:
            if (!list.empty()) *what = quoted(word) + " takes nothing after it";
            break;
        default: break;
    }
    // Success is read from the message, so *what must be empty when parse_event is called;
    // CheckedEvents passes a fresh string for each line.
    return what->empty();
}

// Takes the time, the unit and the event word off the front and leaves the rest to
// parse_arguments. *word is set once the time is accepted, because TraceChecker::line names it in
// its own messages.
bool parse_event(std::string_view text, Event* event, std::string_view* word, std::string* what) {
    std::string_view rest = text;
    const std::string_view time = take_token(&rest);
    const std::string_view unit = take_token(&rest);
    if (time.empty() || unit != "ms") {
        *what = "not an event line (\"TIME ms  EVENT\")";
        return false;
    }
    if (!parse_ms(time, &event->ms)) {
        *what = "bad time " + quoted(time) +
                ": milliseconds since the port was opened, at most 12 digits before the point";
        return false;
    }
    *word = take_token(&rest);
    if (word->empty()) {
        *what = "no event after the time";
        return false;
    }
    const auto* keyword = std::find_if(std::begin(kKeywords), std::end(kKeywords),
                                       [word](const Keyword& k) { return *word == k.word; });
    if (keyword == std::end(kKeywords)) {
        *what = "unknown event " + quoted(*word);
        return false;
    }
    event->kind = keyword->kind;
    return parse_arguments(*word, rest, event, what);
}

// Header check: false with *what set.
bool check_header(std::string_view line, std::string* what) {
    const std::string magic = std::string(trace::kMagic) + " ";
    // A line shorter than the magic text compares unequal and leaves version empty, so it is
    // refused as not being a trace at all.
    const std::string_view version =
        line.substr(0, magic.size()) == magic ? line.substr(magic.size()) : std::string_view();
    if (!all_digits(version) || version.size() > 6) {
        *what = "not an OstrelIO trace: the first line is not \"" + std::string(trace::kMagic) +
                " VERSION\"";
        return false;
    }
    // Compared as text, so a version written with leading zeros is refused too.
    if (version != std::to_string(trace::kVersion)) {
        *what = "trace version " + std::string(version) +
                " is not known; this reader reads version " + std::to_string(trace::kVersion);
        return false;
    }
    return true;
}

std::string format_ms(double ms) {
    // Times have at most 12 digits before the point, so the text is about 20 characters long and
    // fits.
    char text[48];
    std::snprintf(text, sizeof text, "%.3f ms", ms);
    return text;
}

// Lines of text from a source of bytes, each at most kMaxLineLength long.
class LineReader {
public:
    enum class Result { line, end, too_long, error };

    virtual ~LineReader() = default;
    // The line handed out is a view into buffer_. It holds only until the following call, when
    // fill() may move the bytes or resize the buffer.
    Result next(std::string_view* line) {
        for (;;) {
            const char* begin = buffer_.data() + start_;
            const auto* newline = static_cast<const char*>(std::memchr(begin, '\n', end_ - start_));
            if (newline) {
                *line = std::string_view(begin, static_cast<std::size_t>(newline - begin));
                // Steps over the newline as well. The line's own length is tested after that,
                // since a complete line in the buffer can still be longer than the limit.
                start_ += line->size() + 1;
                return line->size() > kMaxLineLength ? Result::too_long : Result::line;
            }
            // Gives up before a newline is found, so input without any newline cannot make the
            // buffer grow without bound. start_ stays put, and the caller must stop reading here.
            if (end_ - start_ > kMaxLineLength) return Result::too_long;
            if (at_end_) {
                // A file ending in a newline gives no extra empty line. Text after the last
                // newline still counts as a line, so a trace cut short in the middle of one gets
                // that piece checked too.
                if (start_ == end_) return Result::end;
                *line = std::string_view(begin, end_ - start_);
                start_ = end_;
                return Result::line;
            }
            if (!fill()) return Result::error;
        }
    }

protected:
    // Reads up to n bytes into out: their count, 0 at the end, -1 on error.
    virtual long read_some(char* out, std::size_t n) = 0;

private:
    bool fill() {
        // Moves the unread part to the front to make room behind it. start_ and end_ shift by the
        // same amount, so the length of the unread part is unchanged.
        if (start_ > 0) {
            std::copy(buffer_.begin() + static_cast<long>(start_),
                      buffer_.begin() + static_cast<long>(end_), buffer_.begin());
            end_ -= start_;
            start_ = 0;
        }
        // next() calls this only with at most kMaxLineLength bytes unread, so a full buffer is
        // still below kMaxLineLength + 2 and really grows. Were there no room, a read of 0 bytes
        // would be mistaken for the end of the input.
        if (end_ == buffer_.size())
            buffer_.resize(std::min(buffer_.size() * 2, kMaxLineLength + 2));
        const long n = read_some(buffer_.data() + end_, buffer_.size() - end_);
        if (n < 0) return false;
        // The end is only noted here. next() goes round once more and hands out what is left.
        if (n == 0) at_end_ = true;
        end_ += static_cast<std::size_t>(n);
        return true;
    }

    std::vector<char> buffer_ = std::vector<char>(1u << 16);
    std::size_t start_ = 0;
    std::size_t end_ = 0;
    bool at_end_ = false;
};

class StreamLines final : public LineReader {
public:
    explicit StreamLines(std::istream& in) : in_(in) {}

protected:
    long read_some(char* out, std::size_t n) override {
        in_.read(out, static_cast<std::streamsize>(n));
        // A short read at the end also sets the stream's fail bit, so only bad() counts as an
        // error. gcount() gives the bytes of that last read, and the call after it gets 0.
        if (in_.bad()) return -1;
        return static_cast<long>(in_.gcount());
    }

private:
    std::istream& in_;
};

class FileLines final : public LineReader {
public:
    explicit FileLines(int fd) : fd_(fd) {}
    FileLines(const FileLines&) = delete;
    FileLines& operator=(const FileLines&) = delete;
    ~FileLines() override;

protected:
    long read_some(char* out, std::size_t n) override;

private:
    int fd_;
};

#ifdef _WIN32
// Nobody may write the trace while it is served: base::OutputFile refuses
// a file held this way.
int open_for_reading(const std::string& path) {
    int fd = -1;
    return ::_sopen_s(&fd, path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT, _SH_DENYWR, 0) == 0
               ? fd
               : -1;
}
long read_fd(int fd, char* out, std::size_t n) {
    return ::_read(fd, out, static_cast<unsigned>(std::min<std::size_t>(n, 1u << 30)));
}
int close_fd(int fd) { return ::_close(fd); }
int reread(int fd) {
    const int copy = ::_dup(fd);
    if (copy >= 0) ::_lseeki64(copy, 0, SEEK_SET);
    return copy;
}
bool regular(int fd, std::string* why) {
    struct _stat64 st {};
    if (::_fstat64(fd, &st) != 0) {
        *why = std::strerror(errno);
        return false;
    }
    if ((st.st_mode & _S_IFMT) == _S_IFDIR) *why = std::strerror(EISDIR);
    else if ((st.st_mode & _S_IFMT) != _S_IFREG) *why = "not a regular file";
    return why->empty();
}
#else
int open_for_reading(const std::string& path) {
    // Non-blocking: a FIFO opens at once, to be refused, whether or not
    // anyone writes to it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    // The shared lock says the trace is being read: base::OutputFile, in
    // this process or any other, refuses to write over it. A file system
    // without locks only loses that guard.
    if (fd >= 0) ::flock(fd, LOCK_SH | LOCK_NB);
    return fd;
}
long read_fd(int fd, char* out, std::size_t n) {
    ssize_t r;
    do {
        r = ::read(fd, out, n);
    } while (r < 0 && errno == EINTR);
    return static_cast<long>(r);
}
int close_fd(int fd) { return ::close(fd); }
int reread(int fd) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy >= 0) ::lseek(copy, 0, SEEK_SET);
    return copy;
}
bool regular(int fd, std::string* why) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        *why = std::strerror(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) *why = std::strerror(EISDIR);
    else if (!S_ISREG(st.st_mode)) *why = "not a regular file";
    return why->empty();
}
#endif

FileLines::~FileLines() { close_fd(fd_); }
long FileLines::read_some(char* out, std::size_t n) { return read_fd(fd_, out, n); }

// Reads lines through the checker: the next event, or false at the end or
// at a fault (*error set, "NAME:LINE: WHAT").
class CheckedEvents {
public:
    // Keeps a reference to the reader, which must outlive this object; the name is copied.
    CheckedEvents(LineReader& lines, std::string name) : lines_(lines), name_(std::move(name)) {}

    bool next(Event* event, std::string* error) {
        std::string_view text;
        for (;;) {
            const LineReader::Result result = lines_.next(&text);
            if (result == LineReader::Result::end) {
                if (number_ == 0) return fail(1, "not an OstrelIO trace: the file is empty", error);
                return false;
            }
            // Counts blank and comment lines too, so the numbers in messages match those an editor
            // shows.
            ++number_;
            if (result == LineReader::Result::error) {
                *error = base::printable(name_) + ": cannot read: " + std::strerror(errno);
                return false;
            }
            if (result == LineReader::Result::too_long)
                return fail(number_,
                            "line longer than " + std::to_string(kMaxLineLength) +
                                " bytes: not a line of a trace",
                            error);
            std::optional<Event> parsed;
            std::string what;
            if (!checker_.line(text, number_, &parsed, &what)) return fail(number_, what, error);
            // The header, blank lines and comments pass the check without giving an event, and the
            // loop goes on to the next line.
            if (parsed) {
                *event = std::move(*parsed);
                return true;
            }
        }
    }
    LineNumber lines() const { return number_; }

private:
    bool fail(LineNumber number, const std::string& what, std::string* error) const {
        *error = base::printable(name_) + ":" + std::to_string(number) + ": " + what;
        return false;
    }

    LineReader& lines_;
    std::string name_;
    TraceChecker checker_;
    LineNumber number_ = 0;
};

// The events of a file that was checked whole, read again.
class FileSource final : public EventSource {
public:
    FileSource(int fd, const std::string& name) : lines_(fd), events_(lines_, name) {}
    bool next(Event* event, std::string* error) override {
        if (done_) return false;
        // A fault ends the source for good. Without this flag a later call would carry on with the
        // line after the bad one.
        done_ = !events_.next(event, error);
        return !done_;
    }

private:
    // Declared before events_, which refers to it, so that it is destroyed after it.
    FileLines lines_;
    CheckedEvents events_;
    bool done_ = false;
};

}  // namespace

bool TraceChecker::line(std::string_view text, LineNumber number, std::optional<Event>* out,
                        std::string* what) {
    out->reset();
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);  // written on Windows
    // Tested before blanks and comments, so nothing may stand above the header.
    if (number == 1) return check_header(text, what);
    // The search for a non-blank comes first and keeps text[0] from being read on an empty line. A
    // "#" marks a comment only in the first column.
    if (text.find_first_not_of(' ') == std::string_view::npos || text[0] == '#') return true;
    Event event{EventKind::close, 0, number, {}, false};
    std::string_view word;
    if (!parse_event(text, &event, &word, what)) return false;
    if (event.kind == EventKind::open) {
        in_session_ = true;
        closed_ = false;
        // Each session counts time from its own opening, so an "open" may carry a smaller time
        // than the line before it. It may also follow a session that has no "close".
        last_ms_ = event.ms;
    } else if (!in_session_) {
        *what = quoted(word) + " before the first \"open\"";
    } else if (closed_) {
        *what = quoted(word) + " after \"close\": a new session starts with \"open\"";
    } else if (event.ms < last_ms_) {
        *what = "time goes back: " + format_ms(event.ms) + " after " + format_ms(last_ms_);
    }
    // Covers the order checks above. Equal times pass, since several events can fall within the
    // same thousandth.
    if (!what->empty()) return false;
    last_ms_ = std::max(last_ms_, event.ms);
    closed_ = closed_ || event.kind == EventKind::close;
    // The line gives back every byte sent, in order: an echo of anything
    // else is a trace that was edited or damaged.
    switch (event.kind) {
        case EventKind::open:
        // After a send of 04 fe 06 08, an echo of 04 fe leaves 06 08 owed for the next echo line.
        // A receive purge or a new opening drops what is owed, and a failed send adds nothing.
        // Engine::add keeps its own queue by these same rules; change both together, or an echo
        // accepted here would be paired with another sent byte there.
        case EventKind::flush_rx: echo_owed_.clear(); break;
        case EventKind::send:
            if (!event.failed)
                echo_owed_.insert(echo_owed_.end(), event.bytes.begin(), event.bytes.end());
            while (echo_owed_.size() > kMaxEchoOwed) echo_owed_.pop_front();
            break;
        case EventKind::echo:
            for (unsigned char b : event.bytes) {
                if (echo_owed_.empty()) {
                    *what = "\"echo\" of more bytes than were sent";
                    return false;
                }
                if (echo_owed_.front() != b) {
                    *what = "\"echo\" " + hex_byte(b) + " where the byte sent was " +
                            hex_byte(echo_owed_.front());
                    return false;
                }
                echo_owed_.pop_front();
            }
            break;
        default: break;
    }
    *out = std::move(event);
    return true;
}

// Moves each event out, so a source can be read through only once. Events held in memory cannot
// fail, and the error text is not touched.
bool RecordingSource::next(Event* event, std::string*) {
    if (next_ >= events_.size()) return false;
    *event = std::move(events_[next_++]);
    return true;
}

bool parse_recording(std::istream& in, const std::string& name, Recording* out,
                     std::string* error) {
    StreamLines lines(in);
    CheckedEvents events(lines, name);
    // Filled on the side and moved to *out only at the end, so a fault leaves the caller's
    // recording as it was.
    Recording recording;
    recording.name = name;
    Event event{EventKind::close, 0, 0, {}, false};
    std::string fault;
    while (events.next(&event, &fault)) recording.events.push_back(std::move(event));
    if (!fault.empty()) {
        *error = fault;
        return false;
    }
    // The number of all lines read, not of events; the engine names this line when the program
    // sends more than was recorded.
    recording.last_line = events.lines();
    *out = std::move(recording);
    return true;
}

bool read_recording(const std::string& path, Recording* out, std::string* error) {
    TraceFile file;
    // Opening already checks the whole file, so the loop below is a second reading. A fault there
    // means the file changed in between or could not be read again.
    if (!file.open(path, error)) return false;
    Recording recording;
    recording.name = path;
    recording.last_line = file.last_line();
    const std::unique_ptr<EventSource> source = file.events();
    Event event{EventKind::close, 0, 0, {}, false};
    std::string fault;
    while (source->next(&event, &fault)) recording.events.push_back(std::move(event));
    if (!fault.empty()) {
        *error = fault;
        return false;
    }
    *out = std::move(recording);
    return true;
}

TraceFile::~TraceFile() {
    if (fd_ >= 0) close_fd(fd_);
}

bool TraceFile::open(const std::string& path, std::string* error) {
    const int fd = open_for_reading(path);
    if (fd < 0) {
        *error = base::printable(path) + ": cannot open: " + std::strerror(errno);
        return false;
    }
    std::string why;
    if (!regular(fd, &why)) {
        *error = base::printable(path) + ": cannot read: " + why;
        close_fd(fd);
        return false;
    }
    // The check reads through a duplicate, which lines closes on return. fd itself stays open for
    // events().
    FileLines lines(reread(fd));
    CheckedEvents checked(lines, path);
    Event event{EventKind::close, 0, 0, {}, false};
    std::string fault;
    // The events are parsed and dropped; only the fault and the line count matter here.
    while (checked.next(&event, &fault)) {
    }
    if (!fault.empty()) {
        *error = fault;
        close_fd(fd);
        return false;
    }
    // The file held before is closed only once the new one has passed, so a failed open() leaves
    // the object as it was.
    if (fd_ >= 0) close_fd(fd_);
    fd_ = fd;
    name_ = path;
    last_line_ = checked.lines();
    return true;
}

std::optional<base::FileId> TraceFile::id() const {
    return fd_ >= 0 ? base::file_id(fd_) : std::nullopt;
}

std::unique_ptr<EventSource> TraceFile::events() {
    // Needs a successful open() first. The source owns its duplicate and can outlive this object,
    // but it shares the file position with other sources made here.
    return std::make_unique<FileSource>(reread(fd_), name_);
}

}  // namespace ostrelio::replay
