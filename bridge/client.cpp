// The front end's side of the bridge: the child started and greeted, each session call sent as
// a request and its reply taken back into the Session record, the shared region made, grown and
// given back, and a child that crashes, hangs, ends or talks nonsense ended as the module's
// failure.
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <system_error>

#include "bridge/bridge.h"
#include "bridge/child_process.h"
#include "bridge/records.h"
#include "bridge/shared_region.h"
#include "session/remote_session.h"

namespace huesift_bridge {

namespace hs = huesift_session;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* CHILD_PROGRAM = "huesift_bridge_child.exe";
// Wine makes its prefix on a first start, which takes a while on a slow machine.
constexpr int START_UP_MS = 120000;
// A limit on silence, not on the length of a call: receive starts it again whenever output bytes
// or a new progress count arrive.
constexpr int DEFAULT_TIMEOUT_MS = 60000;
// A render stopped by a cancel ends at its next row; a module that goes on past this is ended.
constexpr int CANCEL_GRACE_MS = 5000;
// After its last reply the child only has to exit.
constexpr int EXIT_GRACE_MS = 5000;
// A child that writes errors without end costs no more memory than this, and its last line is what
// the messages quote.
constexpr size_t ERROR_TAIL_BYTES = 4096;
// The region is never smaller (a panel's image fits) and grows in steps of this.
constexpr uint64_t REGION_STEP = uint64_t{1} << 20;
// The largest image that comes in (67,108,864 pixels, 16-bit) and room to spare.
constexpr uint64_t REGION_MAX = uint64_t{1} << 30;

// Each text continues a sentence built by died, malformed, hung or crashed, as in "the module did
// not answer in 60 s while rendering: ...". An unlisted kind adds nothing.
const char* doing_text(uint32_t kind) {
    switch (kind) {
        case BRIDGE_HELLO:
            return "while starting";
        case BRIDGE_OPEN:
            return "while opening the session";
        case BRIDGE_MAP:
            return "while mapping the shared memory";
        case BRIDGE_FINISH:
            return "while releasing the effect";
        case BRIDGE_FORGET:
            return "while dropping the record";
        case BRIDGE_SET_LAYER:
            return "while taking the layer";
        case BRIDGE_SET_TIME:
            return "while setting the time";
        case BRIDGE_LAYER_INPUT:
            return "while giving the layer";
        case BRIDGE_SET_VALUE:
            return "while setting a value";
        case BRIDGE_SET_KEYFRAME:
            return "while setting a keyframe";
        case BRIDGE_REMOVE_KEYFRAMES:
            return "while removing keyframes";
        case BRIDGE_VALUES:
            return "while giving the values";
        case BRIDGE_STREAMS:
            return "while giving the keyframes";
        case BRIDGE_RENDER:
            return "while rendering";
        case BRIDGE_DRAW_PANEL:
            return "while drawing the panel";
        case BRIDGE_PANEL_IMAGE:
            return "while giving the panel";
        case BRIDGE_CLICK_BUTTON:
            return "while clicking in the panel";
        case BRIDGE_CLICK_VIEW:
        case BRIDGE_PICK_COLOUR:
            return "while picking";
        case BRIDGE_PRESS:
        case BRIDGE_DRAG_STEP:
        case BRIDGE_END_DRAG:
        case BRIDGE_DRAG:
            return "while dragging";
        case BRIDGE_ABOUT:
            return "while giving its about text";
        case BRIDGE_FETCH:
            return "while giving an image";
        case BRIDGE_CLOSE:
            return "while giving everything back";
        default:
            return "";
    }
}

std::string in_quotes(const std::string& text) {
    return "'" + text + "'";
}

// The last line the child wrote to its error output, on one line.
std::string last_line(const std::string& text) {
    // Trailing blanks and line ends go first, so a final newline does not yield an empty line. For
    // "a\nb \r\n" end is 2, the newline before it is at 1, and the result is "b".
    size_t end = text.find_last_not_of("\r\n \t");
    if (end == std::string::npos) return "";
    const size_t start = text.find_last_of('\n', end);
    std::string line = text.substr(start == std::string::npos ? 0 : start + 1,
                                   end + 1 - (start == std::string::npos ? 0 : start + 1));
    // Remaining control characters, such as tabs or a carriage return inside the line, would break
    // up a one-line message.
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    return line;
}

int64_t ms_since(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Makes 32 hex digits, four random bits each. greet sends them and expects the same back.
std::string random_token() {
    std::random_device device;
    static const char DIGITS[] = "0123456789abcdef";
    std::string token;
    for (int i = 0; i < 32; ++i) token += DIGITS[device() & 15];
    return token;
}

// size covers the whole mapping, header included, as munmap needs it; room() gives what is left
// for pixels.
struct Region {
    uint8_t* base = nullptr;
    size_t size = 0;
};

// Clearing the record makes a second unmap harmless, which the failure paths and close() rely on.
void unmap(Region& region) {
    if (region.base != nullptr) ::munmap(region.base, region.size);
    region = Region{};
}

// The session's remote half. Calls run one at a time: a request goes out, receive collects
// messages until the answer with its number arrives, and exchange copies the reported state back.
// Once `ended` is set, request refuses further calls with that reason.
struct Bridge final : hs::RemoteSession {
    ChildProcess child;
    bool windows = false;
    std::string program;      // the child program, for messages
    std::string module_path;  // as the front end named it
    std::string path_prefix;  // how the child names a path of ours: "Z:" under wine
    int timeout_ms = DEFAULT_TIMEOUT_MS;
    // The number of the last request sent; an answer that bears another one ends the child.
    uint32_t sequence = 0;
    std::string inbox;  // what the child wrote that is not taken yet
    std::string error_tail;
    std::string ended;  // why the child is gone; "" while it serves
    Region region;
    std::vector<hostsim::ParamDefinition> definitions;
    std::vector<std::string> faults;
    // Called from receive, on the thread that waits for the reply; a nonzero return asks the child
    // to cancel.
    hostsim::ProgressHook progress;
    uint32_t reports_seen = 0;  // the render's progress reports taken to the hook
    // Copied from the replies that report session state, so dragging() needs no round trip.
    bool drag_going = false;
    hostsim::RgbaImage input_image;  // the layer's input as last given, until the layer changes
    // Its pixels point into input_image, so the two must be replaced together.
    ImageWorld input_world{};
    bool input_known = false;
    // The sum of the times that the child reports in its replies, counted for failed calls as
    // well.
    int64_t child_us = 0;
    bool opened = false;  // the module is open: its child's end ends the session

    // Covers a session dropped halfway through opening too: close() does nothing when no child was
    // started, and otherwise ends it.
    ~Bridge() override { close(); }

    std::string child_noun() const {
        return windows ? "its Windows child under wine" : "its child " + in_quotes(program);
    }

    // ---- Ending ------------------------------------------------------------------------------
    // The child is gone for good: every later call says why. An open session's callers learn
    // that no later call can succeed (`ended`); a session that never opened just failed.
    hs::ErrorKind end_kind() const { return opened ? hs::ErrorKind::ended : hs::ErrorKind::failed; }
    [[noreturn]] void fail(const std::string& line, int grace_ms = 0) {
        fail_as(end_kind(), line, grace_ms);
    }
    // Setting `ended` first makes later calls, and the close() that follows, treat the child as
    // gone. The default grace of 0 kills it at once, since a child that broke the protocol or
    // hangs is not worth waiting for.
    [[noreturn]] void fail_as(hs::ErrorKind kind, const std::string& line, int grace_ms = 0) {
        ended = line;
        end_child(child, grace_ms);
        unmap(region);
        throw hs::SessionError(line, kind);
    }

    // Call it only after poll reported something, as the pipe blocks when empty.
    void read_errors() {
        char buffer[4096];
        const ssize_t n = ::read(child.errors, buffer, sizeof buffer);
        if (n <= 0) {
            // At end of file the descriptor becomes -1, which poll ignores. Left open, its hang-up
            // would wake each poll at once and turn the waiting loop into a busy one.
            if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                ::close(child.errors);
                child.errors = -1;
            }
            return;
        }
        error_tail.append(buffer, static_cast<size_t>(n));
        // Drops from the front: 4,000 bytes held and 500 new make 4,500, so the oldest 404 go.
        if (error_tail.size() > ERROR_TAIL_BYTES)
            error_tail.erase(0, error_tail.size() - ERROR_TAIL_BYTES);
    }

    [[noreturn]] void died(uint32_t kind) {
        // What it said last is in its error output, which may still be on its way.
        const auto since = Clock::now();
        // Reads until the pipe closes, but no longer than half a second, because a process the
        // child started may still hold the other end open.
        while (child.errors >= 0 && ms_since(since) < 500) {
            pollfd p{child.errors, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) read_errors();
        }
        // Taken before end_child, which closes the error pipe.
        const std::string said = last_line(error_tail);
        ended = "the module's " + std::string(windows ? "Windows child" : "child") + " ended " +
                doing_text(kind);
        // The second of grace lets a child that is on its way out finish, so that its own exit
        // status is reported and not the SIGKILL.
        const std::string how = end_child(child, 1000);
        ended += " (" + how + (said.empty() ? "" : ": " + said) + ")";
        unmap(region);
        throw hs::SessionError(ended, end_kind());
    }

    // After a bad message there is no telling where the next one starts, so the child is given up,
    // not resynchronised. During the greeting the likelier cause is a wrong program, hence the
    // different text.
    [[noreturn]] void malformed(uint32_t kind, const std::string& problem) {
        if (kind == BRIDGE_HELLO)
            fail(in_quotes(program) + " is not Huesift's bridge child: it answered with " +
                 problem);
        fail("the module's " + std::string(windows ? "Windows child" : "child") +
             " answered with " + problem + " " + doing_text(kind) + ": it was ended");
    }

    // Whole seconds, rounded down: a limit of 1,500 ms reads as "1 s".
    [[noreturn]] void hung(uint32_t kind, int allowed_ms) {
        fail("the module did not answer in " + std::to_string(allowed_ms / 1000) + " s " +
             doing_text(kind) + ": " + child_noun() + " was ended");
    }

    [[noreturn]] void crashed(uint32_t kind, const std::string& words) {
        fail("the module crashed " + std::string(doing_text(kind)) + ", in " + child_noun() + ": " +
             last_line(words));
    }

    // ---- Messages ----------------------------------------------------------------------------
    struct Frame {
        uint32_t kind = 0;
        uint32_t sequence = 0;
        std::string payload;
    };

    // The child's next message, watching the cancel flag and the render's progress meanwhile.
    Frame receive(const hs::Session* s, uint32_t kind, int allowed_ms) {
        // `last` is the time of the latest sign of life; allowed_ms is measured from it.
        auto last = Clock::now();
        bool cancelling = false;
        auto cancel_time = last;
        for (;;) {
            // The inbox comes before the pipe, since one read can bring several messages. A
            // partial header or payload stays there until more bytes complete it.
            if (inbox.size() >= BRIDGE_HEADER_SIZE) {
                FrameHeader h;
                const std::string problem =
                    read_header(reinterpret_cast<const uint8_t*>(inbox.data()), h);
                if (!problem.empty()) malformed(kind, problem);
                if (!is_answer(h.kind)) malformed(kind, "a request of its own");
                // The header is known to be present, so the subtraction cannot wrap, while adding
                // a huge length to the header size might.
                if (inbox.size() - BRIDGE_HEADER_SIZE >= h.length) {
                    Frame f{h.kind, h.sequence, inbox.substr(BRIDGE_HEADER_SIZE, h.length)};
                    inbox.erase(0, BRIDGE_HEADER_SIZE + h.length);
                    return f;
                }
            }
            // Both pipes are watched, or a child that fills its error pipe would block there and
            // never answer. A closed error pipe is -1 and is skipped.
            pollfd fds[2] = {{child.output, POLLIN, 0}, {child.errors, POLLIN, 0}};
            // The short wait is there because poll cannot see the cancel flag or the shared
            // progress words; they are looked at after each turn, at most about 25 ms late when
            // the pipes are quiet.
            const int ready = ::poll(fds, 2, 25);
            if (ready < 0 && errno != EINTR) died(kind);
            // Error output does not renew `last`: a child that only complains still runs into the
            // time limit.
            if (fds[1].revents != 0) read_errors();
            if (fds[0].revents != 0) {
                char buffer[65536];
                const ssize_t n = ::read(child.output, buffer, sizeof buffer);
                // A hang-up also sets revents, but read hands over the bytes still in the pipe
                // before it returns 0, so a last message is not lost.
                if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) died(kind);
                if (n > 0) {
                    inbox.append(buffer, static_cast<size_t>(n));
                    last = Clock::now();
                }
            }
            if (region.base != nullptr) {
                // A render that reports rows is at work, however long it takes.
                const uint32_t now = region_word(region.base, REGION_WORD_PROGRESS_COUNT).load();
                // Any change counts, not only an increase, so the counter may wrap. Reports
                // between two looks are merged: the hook gets the latest row.
                if (now != reports_seen) {
                    reports_seen = now;
                    last = Clock::now();
                    const int32_t row = static_cast<int32_t>(
                        region_word(region.base, REGION_WORD_PROGRESS_ROW).load());
                    const int32_t rows = static_cast<int32_t>(
                        region_word(region.base, REGION_WORD_PROGRESS_ROWS).load());
                    // A stop asked for by the hook sets the shared word but does not start the
                    // grace period; that belongs to the session's own cancel flag below.
                    if (progress && progress(row, rows) != 0)
                        region_word(region.base, REGION_WORD_CANCEL).store(1);
                }
                // Passed on once, so the grace period runs from the first sighting and is not
                // pushed back on later turns.
                if (!cancelling && s != nullptr && s->cancel != nullptr && s->cancel->load()) {
                    region_word(region.base, REGION_WORD_CANCEL).store(1);
                    cancelling = true;
                    cancel_time = Clock::now();
                }
            }
            // The child is ended along with the run, because its late reply would otherwise meet
            // the next request. The kind is `cancelled`, so callers can tell this from a failure
            // of the module.
            if (cancelling && ms_since(cancel_time) > CANCEL_GRACE_MS)
                fail_as(hs::ErrorKind::cancelled, "the run was stopped");
            if (ms_since(last) > allowed_ms) hung(kind, allowed_ms);
        }
    }

    // Sends a request; the reply to it, once the notes before it are said.
    Frame request(const hs::Session* s, uint32_t kind, const Writer& w) {
        if (!ended.empty())
            throw hs::SessionError("the module's child has ended: " + ended, end_kind());
        if (region.base != nullptr) {
            // The word keeps its value between calls, so a stop left from the last one would end
            // this one too. A flag that is already set goes across before the child reads the
            // request.
            region_word(region.base, REGION_WORD_CANCEL)
                .store(s != nullptr && s->cancel != nullptr && s->cancel->load() ? 1 : 0);
            // Counted afresh before the child can report: a render done before the reply is
            // waited for still reaches the hook.
            region_word(region.base, REGION_WORD_PROGRESS_COUNT).store(0);
            reports_seen = 0;
        }
        const uint32_t number = ++sequence;
        // The greeting gets the long limit, as it is the first answer and has to wait for Wine to
        // start.
        const int allowed = kind == BRIDGE_HELLO ? START_UP_MS : timeout_ms;
        if (!write_to_child(child.input, frame(kind, number, w.bytes), allowed)) {
            // Gone (its last words or its end on the way), or not reading.
            pollfd p{child.output, POLLIN, 0};
            // Nothing within a second counts as not reading. A dead child makes poll return with a
            // hang-up, and receive then reports its death; a fault message already in the pipe is
            // reported as the crash.
            if (::poll(&p, 1, 1000) <= 0) hung(kind, allowed);
            const Frame f = receive(s, kind, 1000);
            if (f.kind == BRIDGE_FAULT) crashed(kind, f.payload);
            malformed(kind, "an answer to a request it did not take");
        }
        for (;;) {
            Frame f = receive(s, kind, allowed);
            // Checked before the number, so a crash is reported whatever request the fault message
            // names.
            if (f.kind == BRIDGE_FAULT) crashed(kind, f.payload);
            // Notes are held to the same number as the reply, since this comes before they are
            // passed on.
            if (f.sequence != number) malformed(kind, "an answer out of turn");
            if (f.kind == BRIDGE_NOTE) {
                if (s != nullptr && s->note) s->note(f.payload);
                continue;
            }
            return f;
        }
    }

    // A session call: its results, once the reply's state and record are in `mirror` (needed
    // for the calls whose reply reports them); the child's error is thrown as it was.
    std::string exchange(const hs::Session* s, uint32_t kind, const Writer& w,
                         hs::Session* mirror) {
        // The reply is read in a fixed order: status, error kind, message, time spent, then for
        // some kinds the session's state and log news, then the results, which are returned as
        // bytes for results() to read.
        const Frame f = request(s, kind, w);
        Reader r = reader_of(f.payload);
        const uint8_t status = take_u8(r);
        const uint8_t error_kind = take_u8(r);
        const std::string message = take_text(r);
        child_us += static_cast<int64_t>(take_u64(r));
        // This comes before the status is acted on, so the mirror follows the child even when the
        // call failed there.
        if (reply_reports_session(kind)) {
            const SessionState state = take_state(r);
            if (mirror == nullptr || !take_log_news(r, mirror->log, faults))
                malformed(kind, "a reply that does not read");
            copy_shared_state(*mirror, state);
            drag_going = state.dragging;
        }
        // Both numbers are checked before the cast below turns one into an ErrorKind.
        if (!r.ok || status > REPLY_OTHER_ERROR ||
            error_kind > static_cast<uint8_t>(hs::ErrorKind::cancelled))
            malformed(kind, "a reply that does not read");
        // An error the module reports leaves `ended` empty: the child still runs and the next call
        // can go ahead.
        if (status == REPLY_SESSION_ERROR)
            throw hs::SessionError(message, static_cast<hs::ErrorKind>(error_kind));
        if (status == REPLY_OTHER_ERROR) throw std::runtime_error(message);
        return take_rest(r);
    }

    // A reply's results, read whole.
    template <typename Read>
    auto results(uint32_t kind, const std::string& bytes, Read read) {
        // `read` takes the value out, and bytes left over count as malformed just as missing ones
        // do, so a disagreement about the layout shows at once.
        Reader r = reader_of(bytes);
        auto value = read(r);
        if (!read_whole(r)) malformed(kind, "a reply that does not read");
        return value;
    }
    void no_results(uint32_t kind, const std::string& bytes) {
        // The 0 is a dummy: results() needs some value to return, while its check that nothing is
        // left does the work.
        results(kind, bytes, [](Reader&) { return 0; });
    }

    // ---- The shared region ---------------------------------------------------------------------
    uint8_t* pixels() const { return region.base + REGION_HEADER_SIZE; }
    // Zero when there is no region, so comparing with it never allows pixels into unmapped memory.
    uint64_t room() const { return region.base ? region.size - REGION_HEADER_SIZE : 0; }

    // A region with room for `bytes` of pixels: a new file, mapped here and by the child, then
    // unlinked (both mappings stay), the old region given up.
    void ensure_region(const hs::Session& s, uint64_t bytes) {
        // A region is never shrunk, so a small image after a large one reuses the mapping.
        if (region.base != nullptr && bytes <= room()) return;
        // Rounds up to whole steps and adds the header. For 0 bytes that is one step, 1,048,576;
        // for 1,500,000 it is two, 2,097,152.
        const uint64_t want =
            REGION_HEADER_SIZE +
            (std::max(bytes, REGION_STEP) + REGION_STEP - 1) / REGION_STEP * REGION_STEP;
        // The header counts towards the limit. This throws before anything is made, so the old
        // region and the session stay usable.
        if (want > REGION_MAX)
            throw hs::SessionError("an image of " + std::to_string(bytes >> 20) +
                                   " MB is too large for the memory shared with " + child_noun());
        std::error_code ec;
        // /dev/shm is kept in memory, so images there do not go through a disk; the temporary
        // folder is the fallback.
        const fs::path dir =
            fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path(ec);
        std::string path = (dir / "huesift-bridge-XXXXXX").string();
        // mkostemp writes the chosen name over the X's in place, so from here path holds the real
        // file name.
        const int fd = ::mkostemp(path.data(), O_CLOEXEC);
        if (fd < 0)
            throw hs::SessionError("cannot make the memory shared with " + child_noun() + ": " +
                                   std::strerror(errno));
        // Kept apart from `region` until the child has mapped it too, so a failure to make it does
        // not cost the one in use.
        Region fresh;
        if (::ftruncate(fd, static_cast<off_t>(want)) == 0) {
            void* base = ::mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (base != MAP_FAILED) fresh = Region{static_cast<uint8_t*>(base), want};
        }
        // Saved before close and unlink can change it.
        const int error = errno;
        if (fresh.base == nullptr) {
            ::close(fd);
            ::unlink(path.c_str());
            throw hs::SessionError("cannot make the memory shared with " + child_noun() + ": " +
                                   std::strerror(error));
        }
        region_word(fresh.base, REGION_WORD_MAGIC).store(REGION_MAGIC);
        Writer w;
        // Under Wine the child gets a name such as "Z:/dev/shm/huesift-bridge-..." for the same
        // file.
        put_text(w, path_prefix + path);
        put_u64(w, want);
        try {
            // While this runs `region` is still the old one, so cancel and progress go through
            // memory that both sides have.
            no_results(BRIDGE_MAP, exchange(&s, BRIDGE_MAP, w, nullptr));
        } catch (...) {
            unmap(fresh);
            ::close(fd);
            ::unlink(path.c_str());
            throw;
        }
        // Mapped on both sides: the name is no longer needed, and nothing is left behind.
        ::unlink(path.c_str());
        ::close(fd);
        // Pixels are not carried over, and pointers from pixels() are stale from here: fill the
        // region after calling this, not before.
        unmap(region);
        region = fresh;
    }

    // The pixels of an image reply, fetched again when they did not fit the region.
    void image_out(const hs::Session& s, ImageAnswer reply, hostsim::RgbaImage& out) {
        // The size the first reply announces; the region grows to it, and the fetched reply has to
        // match it.
        const uint64_t bytes = image_bytes(reply.width, reply.height, reply.deep);
        if (!reply.in_region) {
            ensure_region(s, bytes);
            reply = results(BRIDGE_FETCH, exchange(&s, BRIDGE_FETCH, Writer{}, nullptr),
                            take_image_answer);
        }
        // The size test against room() is what keeps the copies below inside the mapping.
        if (!reply.in_region || image_bytes(reply.width, reply.height, reply.deep) != bytes ||
            bytes > room())
            malformed(BRIDGE_FETCH, "an image that is not in the shared memory");
        out.width = reply.width;
        out.height = reply.height;
        out.deep = reply.deep;
        const uint8_t* from = pixels();
        if (reply.deep) {
            // One of the two vectors is filled and the other emptied, so an output that is reused
            // does not keep pixels of the other depth.
            out.pixels.clear();
            const auto* words = reinterpret_cast<const uint16_t*>(from);
            // Counted in 16-bit words: 40,000 bytes are 20,000 of them.
            out.pixels16.assign(words, words + bytes / 2);
        } else {
            out.pixels16.clear();
            out.pixels.assign(from, from + bytes);
        }
    }

    // ---- The session's calls ---------------------------------------------------------------
    void close() override {
        // Also makes a second close() do nothing, because end_child sets the pid to -1.
        if (child.pid <= 0) return;
        if (ended.empty()) {
            try {
                // If this fails for good, fail_as or died has already ended the child and set
                // `ended`; the end_child below then finds no pid.
                request(nullptr, BRIDGE_CLOSE, Writer{});
            } catch (...) {
                // Going away: the child is ended below either way.
            }
        }
        end_child(child, ended.empty() ? EXIT_GRACE_MS : 0);
        unmap(region);
        // Gives request a reason to refuse calls made after a normal close.
        if (ended.empty()) ended = "the session was closed";
    }

    // For calls that return nothing: whatever they change comes back through the state copied into
    // s.
    void call(hs::Session& s, uint32_t kind, const Writer& w = {}) {
        no_results(kind, exchange(&s, kind, w, &s));
    }

    void finish(hs::Session& s) override { call(s, BRIDGE_FINISH); }

    const std::vector<std::string>& contract_faults() const override { return faults; }

    void forget_record(hs::Session& s) override { call(s, BRIDGE_FORGET); }

    void set_progress_hook(hostsim::ProgressHook hook) override { progress = std::move(hook); }

    const std::vector<hostsim::ParamDefinition>& param_definitions() const override {
        return definitions;
    }

    hostsim::CallOutcome about(hs::Session& s) override {
        return results(BRIDGE_ABOUT, exchange(&s, BRIDGE_ABOUT, Writer{}, nullptr), take_call);
    }

    // The pixels travel through the shared region and the message carries just their shape, so the
    // region has to be filled before the request goes out.
    void set_layer(hs::Session& s, hostsim::LayerSetup layer) override {
        const hostsim::RgbaImage& image = layer.image;
        const uint64_t bytes = image_bytes(image.width, image.height, image.deep);
        ensure_region(s, bytes);
        // Measured in bytes, so a 16-bit image counts its words twice.
        const uint64_t have = image.deep ? image.pixels16.size() * 2 : image.pixels.size();
        const void* from =
            image.deep ? static_cast<const void*>(image.pixels16.data()) : image.pixels.data();
        std::memcpy(pixels(), from, std::min(bytes, have));
        // An image with fewer pixels than its size calls for is filled up with zeros, or the child
        // would see what the region held before. With 30,000 of 40,000 bytes given, the last
        // 10,000 are cleared.
        if (have < bytes) std::memset(pixels() + have, 0, bytes - have);
        Writer w;
        put_i32(w, image.width);
        put_i32(w, image.height);
        put_bool(w, image.deep);
        for (const Ratio& r : {layer.downsample_x, layer.downsample_y}) {
            put_i32(w, r.num);
            put_u32(w, r.den);
        }
        put_i32(w, layer.current_time);
        // Cleared before the call, so that a call that fails partway still makes layer_input ask
        // again.
        input_known = false;
        call(s, BRIDGE_SET_LAYER, w);
    }

    void set_time(hs::Session& s, int32_t time) override {
        Writer w;
        put_i32(w, time);
        // The input can differ at another time, so the copy held here is dropped.
        input_known = false;
        call(s, BRIDGE_SET_TIME, w);
    }

    // Fetches the input on first use and keeps it until the layer or time is set. The reference
    // and its pixels belong to this object, and the next fetch overwrites them.
    const ImageWorld& layer_input(const hs::Session& s) override {
        if (!input_known) {
            const ImageAnswer reply =
                results(BRIDGE_LAYER_INPUT, exchange(&s, BRIDGE_LAYER_INPUT, Writer{}, nullptr),
                        take_image_answer);
            image_out(s, reply, input_image);
            input_world = ImageWorld{};
            input_world.flags = reply.flags;
            input_world.width = input_image.width;
            input_world.height = input_image.height;
            // Four channels with no padding: a width of 100 gives 400 bytes a row, or 800 with
            // 16-bit channels.
            input_world.row_bytes = input_image.width * 4 * (input_image.deep ? 2 : 1);
            input_world.pixels = input_image.deep
                                     ? reinterpret_cast<uint8_t*>(input_image.pixels16.data())
                                     : input_image.pixels.data();
            // Set last: if the fetch throws, the half-filled copy is not taken for a good one.
            input_known = true;
        }
        return input_world;
    }

    // The arguments travel without names, so here and in the calls below the order of the puts is
    // part of the protocol and must match what the child reads.
    void set_value(hs::Session& s, int32_t index, int32_t value) override {
        Writer w;
        put_i32(w, index);
        put_i32(w, value);
        call(s, BRIDGE_SET_VALUE, w);
    }

    void set_keyframe(hs::Session& s, int32_t index, int32_t time, double value,
                      const std::string& what) override {
        Writer w;
        put_i32(w, index);
        put_i32(w, time);
        put_f64(w, value);
        put_text(w, what);
        call(s, BRIDGE_SET_KEYFRAME, w);
    }

    void remove_keyframes(hs::Session& s, int32_t index) override {
        Writer w;
        put_i32(w, index);
        call(s, BRIDGE_REMOVE_KEYFRAMES, w);
    }

    // The session is const, so there is no mirror to pass. That works just for kinds whose reply
    // does not report session state; exchange treats the others as malformed.
    std::vector<std::pair<std::string, int32_t>> named_values(const hs::Session& s) override {
        return results(BRIDGE_VALUES, exchange(&s, BRIDGE_VALUES, Writer{}, nullptr), take_values);
    }

    std::vector<hs::StreamRecord> streams(const hs::Session& s) override {
        return results(BRIDGE_STREAMS, exchange(&s, BRIDGE_STREAMS, Writer{}, nullptr),
                       take_streams);
    }

    void render(hs::Session& s, hostsim::RgbaImage& output) override {
        // Progress and cancel are handled while this waits. `output` is not touched until the
        // reply is in, so a failed or stopped render leaves it as it was.
        const ImageAnswer reply =
            results(BRIDGE_RENDER, exchange(&s, BRIDGE_RENDER, Writer{}, &s), take_image_answer);
        image_out(s, reply, output);
    }

    void draw_panel(hs::Session& s, const std::string& what) override {
        Writer w;
        put_text(w, what);
        call(s, BRIDGE_DRAW_PANEL, w);
    }

    hostsim::RgbaImage panel_image(hs::Session& s) override {
        const ImageAnswer reply = results(
            BRIDGE_PANEL_IMAGE, exchange(&s, BRIDGE_PANEL_IMAGE, Writer{}, &s), take_image_answer);
        hostsim::RgbaImage panel;
        image_out(s, reply, panel);
        return panel;
    }

    void click_button(hs::Session& s, int32_t tool, const std::string& what) override {
        Writer w;
        put_i32(w, tool);
        put_text(w, what);
        call(s, BRIDGE_CLICK_BUTTON, w);
    }

    void click_in_view(hs::Session& s, int32_t tool, bool arm, hs::PixelPoint at, bool comp_view,
                       const std::string& what) override {
        Writer w;
        put_i32(w, tool);
        put_bool(w, arm);
        put_point(w, at);
        put_bool(w, comp_view);
        put_text(w, what);
        call(s, BRIDGE_CLICK_VIEW, w);
    }

    void pick_colour(hs::Session& s, int32_t tool, const uint8_t rgb[3],
                     const std::string& what) override {
        Writer w;
        put_i32(w, tool);
        for (int i = 0; i < 3; ++i) put_u8(w, rgb[i]);
        put_text(w, what);
        call(s, BRIDGE_PICK_COLOUR, w);
    }

    bool press(hs::Session& s, int32_t tool, bool arm, hs::PixelPoint first,
               const std::string& what) override {
        Writer w;
        put_i32(w, tool);
        put_bool(w, arm);
        put_point(w, first);
        put_text(w, what);
        return results(BRIDGE_PRESS, exchange(&s, BRIDGE_PRESS, w, &s), take_bool);
    }

    hs::DragStep drag_step(hs::Session& s, hs::PixelPoint to) override {
        Writer w;
        put_point(w, to);
        // Assigned one after the other because the reads must follow the order of the bytes; as
        // arguments of one call their order would not be fixed.
        return results(BRIDGE_DRAG_STEP, exchange(&s, BRIDGE_DRAG_STEP, w, &s), [](Reader& r) {
            hs::DragStep step;
            step.taken = take_bool(r);
            step.values = take_values(r);
            return step;
        });
    }

    void end_drag(hs::Session& s) override { call(s, BRIDGE_END_DRAG); }

    bool dragging() const override { return drag_going; }
    // Ended for good: a call failed so, or the child has ended by itself since the last call.
    bool gone() const override { return !ended.empty() || child_ended(child); }

    void drag(hs::Session& s, int32_t tool, const std::vector<hs::PixelPoint>& path,
              const std::string& what) override {
        Writer w;
        put_i32(w, tool);
        // The count goes first, so the reader knows where the points end and the text begins.
        put_u32(w, static_cast<uint32_t>(path.size()));
        for (const hs::PixelPoint& p : path) put_point(w, p);
        put_text(w, what);
        call(s, BRIDGE_DRAG, w);
    }
};

// How long a call may go without a word from the child.
int timeout_from_environment() {
    const char* text = std::getenv("HUESIFT_BRIDGE_TIMEOUT");
    if (text == nullptr || *text == 0) return DEFAULT_TIMEOUT_MS;
    char* end = nullptr;
    const double seconds = std::strtod(text, &end);
    // Written as !(seconds > 0) to refuse NaN as well. The test of *end refuses trailing text such
    // as "90s", and the upper bound refuses infinity.
    if (end == text || *end != 0 || !(seconds > 0) || seconds > 86400)
        throw hs::SessionError(
            std::string("HUESIFT_BRIDGE_TIMEOUT '") + text + "' is not a number of seconds",
            hs::ErrorKind::bad_value);
    // At most 86,400,000, which fits an int; "0.5" gives 500.
    return static_cast<int>(seconds * 1000);
}

// Empty when the link cannot be read, and choose_child then skips this folder.
fs::path own_folder() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : self.parent_path();
}

// The child program and the words that start it, and the variables it gets.
void choose_child(const hs::SessionOptions& o, Bridge& b, std::vector<std::string>& words,
                  std::vector<std::string>& environment) {
    std::error_code ec;
    fs::path program = o.child_program;
    // A program named in the options wins; otherwise the one beside the module is tried before the
    // one beside this executable.
    if (program.empty()) {
        const fs::path beside = fs::path(o.module_path).parent_path() / CHILD_PROGRAM;
        const fs::path own = own_folder() / CHILD_PROGRAM;
        if (fs::is_regular_file(beside, ec))
            program = beside;
        else if (!own_folder().empty() && fs::is_regular_file(own, ec))
            program = own;
        else
            throw hs::SessionError(in_quotes(o.module_path) +
                                   " is a Windows module, and its bridge " + "child " +
                                   in_quotes(beside.string()) +
                                   " is missing (make win32 builds it beside the module)");
    }
    // Made absolute before its parent folders are used: the runner is looked for two levels up,
    // which a bare file name would not have.
    program = fs::absolute(program, ec);
    b.program = program.string();
    if (!fs::is_regular_file(program, ec))
        throw hs::SessionError("cannot run the module " + in_quotes(o.module_path) +
                               ": its bridge child " + in_quotes(b.program) + " is missing");
    // The extension alone decides whether Wine is used; the comparison is exact, so ".EXE" counts
    // as a native program.
    b.windows = program.extension() == ".exe";
    if (!b.windows) {
        // A native child is started directly, with the prefix left empty and no variables added.
        words = {b.program};
        return;
    }
    // Wine's usual drive for the root of the file system, so "/a/b" becomes "Z:/a/b".
    b.path_prefix = "Z:";
    std::string runner;
    // Set but empty counts as unset. A runner named here that cannot be run is an error, with no
    // falling back to another.
    if (const char* named = std::getenv("HUESIFT_WINE"); named != nullptr && *named != 0) {
        runner = find_program(named);
        if (runner.empty())
            throw hs::SessionError("cannot run the Windows module " + in_quotes(o.module_path) +
                                   ": HUESIFT_WINE names " + in_quotes(named) +
                                   ", which is not a program");
    } else {
        // Asked for even when the build's own runner is there, so a missing Wine gets this message
        // and not a failure later on.
        if (find_program("wine").empty())
            throw hs::SessionError("cannot run the Windows module " + in_quotes(o.module_path) +
                                   ": wine is not installed (scripts/install-deps.sh --win32 " +
                                   "installs it)");
        // The Windows build's runner keeps a prefix of its own beside the build.
        const fs::path build_runner = program.parent_path().parent_path() / "wine-run.sh";
        // For a child at /b/out/bin/x.exe this is /b/out/wine-run.sh. find_program returns a path
        // with a slash as it is, or "" when it cannot be run.
        runner = find_program(build_runner.string());
        if (runner.empty()) runner = find_program("wine");
    }
    // The runner is already a full path or one with a slash, which start_child needs because it
    // looks nothing up.
    words = {runner, b.program};
    // As the build's runner has them: no debugging noise, no offers to install engines.
    if (std::getenv("WINEDEBUG") == nullptr) environment.push_back("WINEDEBUG=-all");
    // Values already in the environment win, so a user can turn the output back on.
    if (std::getenv("WINEDLLOVERRIDES") == nullptr)
        environment.push_back("WINEDLLOVERRIDES=mscoree,mshtml=");
}

// The first request of a session, sent before any region exists. It goes through request and not
// exchange, because the greeting has a layout of its own without status or state.
void greet(Bridge& b) {
    const std::string token = random_token();
    Writer w;
    put_u32(w, BRIDGE_PROTOCOL_VERSION);
    put_text(w, token);
    const Bridge::Frame f = b.request(nullptr, BRIDGE_HELLO, w);
    if (f.kind != BRIDGE_REPLY) b.malformed(BRIDGE_HELLO, "a message that is no greeting");
    Reader r = reader_of(f.payload);
    const std::string greeting = take_text(r);
    const uint32_t version = take_u32(r);
    const std::string echoed = take_text(r);
    // The echoed token shows that the program read this very request and did not just print a
    // fixed text.
    if (!read_whole(r) || greeting != BRIDGE_GREETING || echoed != token)
        b.malformed(BRIDGE_HELLO, "a greeting that is not ours");
    // Looked at after the identity, so a bridge child of another version is told apart from a
    // program that is no bridge child.
    if (version != BRIDGE_PROTOCOL_VERSION)
        b.fail(in_quotes(b.program) + " speaks version " + std::to_string(version) +
               " of the bridge's protocol, not " + std::to_string(BRIDGE_PROTOCOL_VERSION) +
               " (build it from the same sources as this program)");
}

}  // namespace

// Looks at the first two bytes, "MZ", with which DOS and Windows executables begin. A file that
// cannot be opened or is shorter gives false.
bool is_windows_module(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char magic[2] = {};
    return in.read(magic, 2) && magic[0] == 'M' && magic[1] == 'Z';
}

// Starts the child, greets it, maps the region and opens the module, in that order, since each
// step needs the one before. An exception on the way destroys the session, and the Bridge's
// destructor then ends the child.
std::unique_ptr<hs::Session> open_bridged_session(const hs::SessionOptions& options) {
    auto s = std::make_unique<hs::Session>();
    s->config.language = options.language;
    s->config.time_scale = options.time_scale;
    auto owned = std::make_unique<Bridge>();
    Bridge& b = *owned;
    b.module_path = options.module_path;
    // Read before the child is started, so a bad value fails without leaving a process to clean
    // up.
    b.timeout_ms = timeout_from_environment();
    std::vector<std::string> words, environment;
    choose_child(options, b, words, environment);
    const std::string why = start_child(words, environment, b.child);
    if (!why.empty())
        throw hs::SessionError("cannot run the module " + in_quotes(options.module_path) + " in " +
                               b.child_noun() + ": " + why);
    // From here on the session's end ends the child too.
    s->remote = std::move(owned);
    // b is still valid after the move: the pointer changed hands, not the object.
    greet(b);
    // Zero bytes still makes the smallest region, so that opening the module already has the
    // shared cancel word.
    b.ensure_region(*s, 0);

    std::error_code ec;
    const fs::path absolute = fs::absolute(options.module_path, ec);
    Writer w;
    // The module's path goes twice: absolute, in the form the child can open, and then as the
    // front end named it.
    put_text(w, b.path_prefix + absolute.string());
    put_text(w, options.module_path);
    put_u32(w, options.language);
    put_i32(w, options.time_scale);
    const std::string opened = b.exchange(s.get(), BRIDGE_OPEN, w, s.get());
    // A local record of the module, filled with what the child reports about it.
    auto module = std::make_unique<hostsim::Module>();
    module->path = options.module_path;
    b.results(BRIDGE_OPEN, opened, [&](Reader& r) {
        module->resource_origin = take_text(r);
        module->entry_point_name = take_text(r);
        const uint32_t infos = take_count(r, 40);
        // r.ok stops the loop at the first failed read, so a count larger than the data does not
        // add a run of empty entries.
        for (uint32_t i = 0; i < infos && r.ok; ++i)
            module->plugin_infos.push_back(take_plugin_info(r));
        const uint32_t params = take_count(r, 32);
        for (uint32_t i = 0; i < params && r.ok; ++i) b.definitions.push_back(take_definition(r));
        return 0;
    });
    point_choices(b.definitions);
    s->module = std::move(module);
    // Set last: a failure up to here is reported as `failed`, a child lost after it as `ended`.
    b.opened = true;
    return s;
}

// Gives 0 for a session that has no Bridge, since the cast yields null for a null pointer or
// another kind of remote.
int64_t child_session_microseconds(const hs::Session& s) {
    const auto* bridge = dynamic_cast<const Bridge*>(s.remote.get());
    return bridge != nullptr ? bridge->child_us : 0;
}

}  // namespace huesift_bridge
