// huesift_bridge_child: the child end of the bridge (bridge/bridge.h). It runs one session of a
// module in a process of its own, the Windows module's under wine, doing what the requests on
// its standard input say and answering each on its standard output; pixels come and go through
// the region the front end shares with it. Built for both systems from the same session and
// host sources (the native build serves the bridge's own tests). A request that does not read
// ends it with one line on its error output; a crash of the module ends it with a last message
// that names the exception; the end of its input (the front end is gone) ends the session as a
// session going away ends, giving back what the module holds.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "bridge/records.h"
#include "bridge/shared_region.h"
#include "bridge/wire.h"
#include "session/session.h"

#if defined(_WIN32)
#include <windows.h>

#include <csignal>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace hs = huesift_session;
using namespace huesift_bridge;

// ---- Standard streams ---------------------------------------------------------------------------
#if defined(_WIN32)
bool read_some(uint8_t* into, size_t size, size_t& got) {
    DWORD n = 0;
    if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), into, static_cast<DWORD>(size), &n, nullptr))
        return false;
    got = n;
    return n > 0;
}

bool write_bytes(const void* bytes, size_t size) {
    const char* p = static_cast<const char*>(bytes);
    while (size > 0) {
        DWORD n = 0;
        if (!WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), p, static_cast<DWORD>(size), &n, nullptr) ||
            n == 0)
            return false;
        p += n;
        size -= n;
    }
    return true;
}
#else
bool read_some(uint8_t* into, size_t size, size_t& got) {
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, into, size);
        if (n < 0 && errno == EINTR) continue;
        got = n > 0 ? static_cast<size_t>(n) : 0;
        return n > 0;
    }
}

bool write_bytes(const void* bytes, size_t size) {
    const char* p = static_cast<const char*>(bytes);
    while (size > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}
#endif

// The whole of `size` bytes; false at the end of the input (`got` says how far it came).
bool read_exact(uint8_t* into, size_t size, size_t& got) {
    got = 0;
    while (got < size) {
        size_t n = 0;
        if (!read_some(into + got, size - got, n)) return false;
        got += n;
    }
    return true;
}

// A request that is not the protocol's: the front end is not ours, or broken.
[[noreturn]] void refuse(const std::string& problem) {
    std::fprintf(stderr, "huesift_bridge_child: %s; ending\n", problem.c_str());
    std::fflush(stderr);
    std::_Exit(2);
}

std::mutex out_mutex;

// An answer that cannot be written ends the child: no one reads the rest.
void send(uint32_t kind, uint32_t sequence, const std::string& payload) {
    const std::string bytes = frame(kind, sequence, payload);
    std::lock_guard<std::mutex> lock(out_mutex);
    if (!write_bytes(bytes.data(), bytes.size())) std::_Exit(1);
}

// ---- Last words -------------------------------------------------------------------------------
// A fault message made without the heap, which a crash may have broken.
size_t fault_message(char* out, size_t room, const char* text) {
    const size_t n = std::strlen(text) < room - BRIDGE_HEADER_SIZE ? std::strlen(text)
                                                                   : room - BRIDGE_HEADER_SIZE;
    const uint32_t words[4] = {BRIDGE_MAGIC, BRIDGE_FAULT, 0, static_cast<uint32_t>(n)};
    for (int w = 0; w < 4; ++w)
        for (int b = 0; b < 4; ++b)
            out[w * 4 + b] = static_cast<char>((words[w] >> (8 * b)) & 0xff);
    std::memcpy(out + BRIDGE_HEADER_SIZE, text, n);
    return BRIDGE_HEADER_SIZE + n;
}

#if defined(_WIN32)
// A crash of the module ends the child with the exception named, instead of wine's debugger.
LONG WINAPI on_crash(EXCEPTION_POINTERS* info) {
    char text[96];
    std::snprintf(text, sizeof text, "unhandled exception 0x%08lx at 0x%08lx",
                  static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode),
                  static_cast<unsigned long>(
                      reinterpret_cast<uintptr_t>(info->ExceptionRecord->ExceptionAddress)));
    char message[128];
    const size_t n = fault_message(message, sizeof message, text);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), message, static_cast<DWORD>(n), &written, nullptr);
    TerminateProcess(GetCurrentProcess(), 3);
    return EXCEPTION_EXECUTE_HANDLER;
}

void on_abort(int) {
    char message[64];
    const size_t n = fault_message(message, sizeof message, "aborted");
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), message, static_cast<DWORD>(n), &written, nullptr);
    TerminateProcess(GetCurrentProcess(), 3);
}

void guard_process() {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(on_crash);
    std::signal(SIGABRT, on_abort);
}
#else
// Each signal's message, made before any can come: the handler only writes.
struct LastWords {
    int signal = 0;
    char message[96] = {};
    size_t size = 0;
};
LastWords last_words[5];

void on_crash(int sig) {
    for (const LastWords& w : last_words)
        if (w.signal == sig) (void)!::write(STDOUT_FILENO, w.message, w.size);
    ::_exit(3);
}

void guard_process() {
    const int signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
    for (size_t i = 0; i < sizeof signals / sizeof signals[0]; ++i) {
        char text[64];
        std::snprintf(text, sizeof text, "signal %d (%s)", signals[i], strsignal(signals[i]));
        last_words[i].signal = signals[i];
        last_words[i].size =
            fault_message(last_words[i].message, sizeof last_words[i].message, text);
        struct sigaction action {};
        action.sa_handler = on_crash;
        ::sigaction(signals[i], &action, nullptr);
    }
    // A front end that is gone is seen as a failed write, not as a signal.
    ::signal(SIGPIPE, SIG_IGN);
}
#endif

// ---- The shared region ----------------------------------------------------------------------
struct Region {
    uint8_t* base = nullptr;
    size_t size = 0;
};

#if defined(_WIN32)
std::wstring widen(const std::string& text) {
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

// Maps a Unix file by its Z: path: wine backs the view with the file's own pages, which the
// front end has mapped too.
std::string map_file(const std::string& path, size_t size, Region& out) {
    HANDLE file = CreateFileW(widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "cannot open it (error " + std::to_string(GetLastError()) + ")";
    LARGE_INTEGER length{};
    HANDLE mapping = nullptr;
    if (GetFileSizeEx(file, &length) && static_cast<uint64_t>(length.QuadPart) >= size)
        mapping = CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, 0, nullptr);
    const DWORD error = GetLastError();
    CloseHandle(file);
    if (mapping == nullptr) return "cannot map it (error " + std::to_string(error) + ")";
    void* view = MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, size);
    const DWORD view_error = GetLastError();
    CloseHandle(mapping);
    if (view == nullptr)
        return "cannot map a view of it (error " + std::to_string(view_error) + ")";
    out = Region{static_cast<uint8_t*>(view), size};
    return "";
}

void unmap_file(Region& region) {
    if (region.base != nullptr) UnmapViewOfFile(region.base);
    region = Region{};
}
#else
std::string map_file(const std::string& path, size_t size, Region& out) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return std::string("cannot open it: ") + std::strerror(errno);
    struct stat st {};
    void* view = MAP_FAILED;
    if (::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) >= size)
        view = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    const int error = errno;
    ::close(fd);
    if (view == MAP_FAILED) return std::string("cannot map it: ") + std::strerror(error);
    out = Region{static_cast<uint8_t*>(view), size};
    return "";
}

void unmap_file(Region& region) {
    if (region.base != nullptr) ::munmap(region.base, region.size);
    region = Region{};
}
#endif

// ---- The session ------------------------------------------------------------------------------
struct Child {
    std::unique_ptr<hs::Session> session;
    std::string module_path;   // as this process names it
    std::string display_path;  // as the front end named it: the module's name in what is said
    Region region;
    std::atomic<bool> cancel{false};
    LogMarks marks;
    uint32_t sequence = 0;  // of the request being served
    int64_t session_us = 0;
    hostsim::RgbaImage output;  // renders write into the same room, frame after frame
    hostsim::RgbaImage held;    // a panel's or the input's image
    const hostsim::RgbaImage* fetchable = nullptr;  // the last image answer's
};

size_t room(const Child& c) {
    return c.region.base != nullptr ? c.region.size - REGION_HEADER_SIZE : 0;
}

hs::Session& session_of(Child& c) {
    if (!c.session) throw hs::SessionError("the session is not open");
    return *c.session;
}

// A session call, timed: the work of the module and its host, not the bridge's.
template <typename Call>
decltype(auto) timed(Child& c, Call call) {
    const auto start = std::chrono::steady_clock::now();
    struct Stop {
        Child& c;
        std::chrono::steady_clock::time_point start;
        ~Stop() {
            c.session_us += std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count();
        }
    } stop{c, start};
    return call();
}

// What the session says, with the module named as the front end names it.
std::string shown(const Child& c, std::string text) {
    if (c.module_path.empty() || c.module_path == c.display_path) return text;
    for (size_t at = 0; (at = text.find(c.module_path, at)) != std::string::npos;) {
        text.replace(at, c.module_path.size(), c.display_path);
        at += c.display_path.size();
    }
    return text;
}

// An image answer: its size, and its pixels in the region when they fit (else kept for a
// fetch once the front end has made the region larger).
void put_image(Child& c, Writer& w, const hostsim::RgbaImage& image, int32_t flags) {
    const uint64_t bytes = image_bytes(image.width, image.height, image.deep);
    const bool fits = bytes <= room(c);
    if (fits && bytes > 0) {
        const void* from =
            image.deep ? static_cast<const void*>(image.pixels16.data()) : image.pixels.data();
        std::memcpy(c.region.base + REGION_HEADER_SIZE, from, static_cast<size_t>(bytes));
    }
    c.fetchable = &image;
    put_image_answer(w, ImageAnswer{flags, image.width, image.height, image.deep, fits});
}

void open_module(Child& c, const hs::SessionOptions& options, Writer& w) {
    c.session = timed(c, [&] { return hs::open_session(options); });
    hs::Session& s = *c.session;
    s.note = [&c](const std::string& line) { send(BRIDGE_NOTE, c.sequence, line); };
    // The render's rows go to the front end's progress hook, and its cancel comes back.
    hs::set_progress_hook(s, [&c](int32_t row, int32_t rows) {
        if (c.region.base != nullptr) {
            region_word(c.region.base, REGION_WORD_PROGRESS_ROW).store(static_cast<uint32_t>(row));
            region_word(c.region.base, REGION_WORD_PROGRESS_ROWS)
                .store(static_cast<uint32_t>(rows));
            region_word(c.region.base, REGION_WORD_PROGRESS_COUNT).fetch_add(1);
            if (region_word(c.region.base, REGION_WORD_CANCEL).load() != 0) c.cancel = true;
        }
        return 0;
    });
    hs::set_cancel_flag(s, &c.cancel);
    put_text(w, s.module->resource_origin);
    put_text(w, s.module->entry_point_name);
    put_u32(w, static_cast<uint32_t>(s.module->plugin_infos.size()));
    for (const hostsim::PluginInfo& p : s.module->plugin_infos) put_plugin_info(w, p);
    const auto& definitions = hs::param_definitions(s);
    put_u32(w, static_cast<uint32_t>(definitions.size()));
    for (const hostsim::ParamDefinition& d : definitions) put_definition(w, d);
}

// What the front end mirrors of the session after each call.
SessionState state_of(const hs::Session& s) {
    SessionState state;
    copy_shared_state(state, s);
    state.dragging = hs::dragging(s);
    return state;
}

// Serves one request: its arguments read whole first (else the request is refused), then the
// session's call, whose error goes back as it was thrown.
std::string serve(Child& c, uint32_t kind, const std::string& payload) {
    Reader r = reader_of(payload);
    c.session_us = 0;
    uint8_t status = REPLY_OK, error_kind = 0;
    std::string message;
    Writer results;
    auto check = [&] {
        if (!read_whole(r))
            refuse("a request of kind " + std::to_string(kind) + " that does not read");
    };
    auto attempt = [&](auto body) {
        try {
            body(results);
        } catch (const hs::SessionError& e) {
            status = REPLY_SESSION_ERROR;
            error_kind = static_cast<uint8_t>(e.kind);
            message = shown(c, e.what());
            results = Writer{};
        } catch (const std::exception& e) {
            status = REPLY_OTHER_ERROR;
            message = shown(c, e.what());
            results = Writer{};
        }
    };
    if (c.region.base != nullptr)
        c.cancel = region_word(c.region.base, REGION_WORD_CANCEL).load() != 0;

    switch (kind) {
        case BRIDGE_OPEN: {
            hs::SessionOptions options;
            options.module_path = take_text(r);
            const std::string display = take_text(r);
            options.language = static_cast<uint16_t>(take_u32(r));
            options.time_scale = take_i32(r);
            check();
            c.module_path = options.module_path;
            c.display_path = display;
            attempt([&](Writer& w) {
                if (c.session) throw hs::SessionError("the session is open already");
                open_module(c, options, w);
            });
            break;
        }
        case BRIDGE_MAP: {
            const std::string path = take_text(r);
            const uint64_t size = take_u64(r);
            check();
            attempt([&](Writer&) {
                Region fresh;
                const std::string why = size > REGION_HEADER_SIZE && size <= SIZE_MAX
                                            ? map_file(path, size, fresh)
                                            : "its size is out of range";
                if (!why.empty())
                    throw hs::SessionError("cannot map the memory the front end shares, " + path +
                                           ": " + why);
                if (region_word(fresh.base, REGION_WORD_MAGIC).load() != REGION_MAGIC) {
                    unmap_file(fresh);
                    throw hs::SessionError("the memory the front end shares is not marked as ours");
                }
                unmap_file(c.region);
                c.region = fresh;
                c.fetchable = nullptr;
            });
            break;
        }
        case BRIDGE_FINISH:
            check();
            attempt([&](Writer&) { timed(c, [&] { hs::finish(session_of(c)); }); });
            break;
        case BRIDGE_FORGET:
            check();
            attempt([&](Writer&) { timed(c, [&] { hs::forget_record(session_of(c)); }); });
            break;
        case BRIDGE_SET_LAYER: {
            hostsim::LayerSetup layer;
            layer.image.width = take_i32(r);
            layer.image.height = take_i32(r);
            layer.image.deep = take_bool(r);
            for (Ratio* ratio : {&layer.downsample_x, &layer.downsample_y}) {
                ratio->num = take_i32(r);
                ratio->den = take_u32(r);
            }
            layer.current_time = take_i32(r);
            check();
            const uint64_t bytes =
                image_bytes(layer.image.width, layer.image.height, layer.image.deep);
            if (bytes > room(c)) refuse("a layer larger than the shared memory");
            const uint8_t* from = c.region.base + REGION_HEADER_SIZE;
            if (layer.image.deep) {
                const auto* words = reinterpret_cast<const uint16_t*>(from);
                layer.image.pixels16.assign(words, words + bytes / 2);
            } else if (bytes > 0) {
                layer.image.pixels.assign(from, from + bytes);
            }
            attempt([&](Writer&) {
                timed(c, [&] { hs::set_layer(session_of(c), std::move(layer)); });
            });
            break;
        }
        case BRIDGE_SET_TIME: {
            const int32_t time = take_i32(r);
            check();
            attempt([&](Writer&) { timed(c, [&] { hs::set_time(session_of(c), time); }); });
            break;
        }
        case BRIDGE_LAYER_INPUT:
            check();
            attempt([&](Writer& w) {
                const ImageWorld& in =
                    timed(c, [&]() -> const ImageWorld& { return hs::layer_input(session_of(c)); });
                const bool deep = (in.flags & IMAGE_FLAG_DEEP) != 0;
                c.held = hostsim::make_rgba_image(in.width, in.height, deep);
                const size_t row = static_cast<size_t>(in.width) * 4 * (deep ? 2 : 1);
                uint8_t* to = deep ? reinterpret_cast<uint8_t*>(c.held.pixels16.data())
                                   : c.held.pixels.data();
                for (int32_t y = 0; y < in.height && to != nullptr; ++y)
                    std::memcpy(to + row * y, in.pixels + static_cast<size_t>(in.row_bytes) * y,
                                row);
                put_image(c, w, c.held, in.flags);
            });
            break;
        case BRIDGE_SET_VALUE: {
            const int32_t index = take_i32(r);
            const int32_t value = take_i32(r);
            check();
            attempt(
                [&](Writer&) { timed(c, [&] { hs::set_value(session_of(c), index, value); }); });
            break;
        }
        case BRIDGE_SET_KEYFRAME: {
            const int32_t index = take_i32(r);
            const int32_t time = take_i32(r);
            const double value = take_f64(r);
            const std::string what = take_text(r);
            check();
            attempt([&](Writer&) {
                timed(c, [&] { hs::set_keyframe(session_of(c), index, time, value, what); });
            });
            break;
        }
        case BRIDGE_REMOVE_KEYFRAMES: {
            const int32_t index = take_i32(r);
            check();
            attempt(
                [&](Writer&) { timed(c, [&] { hs::remove_keyframes(session_of(c), index); }); });
            break;
        }
        case BRIDGE_VALUES:
            check();
            attempt([&](Writer& w) {
                put_values(w, timed(c, [&] { return hs::named_values(session_of(c)); }));
            });
            break;
        case BRIDGE_STREAMS:
            check();
            attempt([&](Writer& w) {
                put_streams(w, timed(c, [&] { return hs::streams(session_of(c)); }));
            });
            break;
        case BRIDGE_RENDER:
            check();
            attempt([&](Writer& w) {
                timed(c, [&] { hs::render(session_of(c), c.output); });
                put_image(c, w, c.output, 0);
            });
            break;
        case BRIDGE_DRAW_PANEL: {
            const std::string what = take_text(r);
            check();
            attempt([&](Writer&) { timed(c, [&] { hs::draw_panel(session_of(c), what); }); });
            break;
        }
        case BRIDGE_PANEL_IMAGE:
            check();
            attempt([&](Writer& w) {
                c.held = timed(c, [&] { return hs::panel_image(session_of(c)); });
                put_image(c, w, c.held, 0);
            });
            break;
        case BRIDGE_CLICK_BUTTON: {
            const int32_t tool = take_i32(r);
            const std::string what = take_text(r);
            check();
            attempt(
                [&](Writer&) { timed(c, [&] { hs::click_button(session_of(c), tool, what); }); });
            break;
        }
        case BRIDGE_CLICK_VIEW: {
            const int32_t tool = take_i32(r);
            const bool arm = take_bool(r);
            const hs::PixelPoint at = take_point(r);
            const bool comp_view = take_bool(r);
            const std::string what = take_text(r);
            check();
            attempt([&](Writer&) {
                timed(c, [&] {
                    if (arm)
                        hs::pick(session_of(c), tool, at, comp_view, what);
                    else
                        hs::click_view(session_of(c), at, comp_view, what);
                });
            });
            break;
        }
        case BRIDGE_PICK_COLOUR: {
            const int32_t tool = take_i32(r);
            uint8_t rgb[3];
            for (uint8_t& v : rgb) v = take_u8(r);
            const std::string what = take_text(r);
            check();
            attempt([&](Writer&) {
                timed(c, [&] { hs::pick_colour(session_of(c), tool, rgb, what); });
            });
            break;
        }
        case BRIDGE_PRESS: {
            const int32_t tool = take_i32(r);
            const bool arm = take_bool(r);
            const hs::PixelPoint first = take_point(r);
            const std::string what = take_text(r);
            check();
            attempt([&](Writer& w) {
                // begin_drag says nothing back; a press says whether the module holds the mouse.
                const bool held = timed(c, [&] {
                    if (!arm) return hs::press_panel(session_of(c), first, what);
                    hs::begin_drag(session_of(c), tool, first, what);
                    return false;
                });
                put_bool(w, held);
            });
            break;
        }
        case BRIDGE_DRAG_STEP: {
            const hs::PixelPoint to = take_point(r);
            check();
            attempt([&](Writer& w) {
                const hs::DragStep step =
                    timed(c, [&] { return hs::drag_step(session_of(c), to); });
                put_bool(w, step.taken);
                put_values(w, step.values);
            });
            break;
        }
        case BRIDGE_END_DRAG:
            check();
            attempt([&](Writer&) { timed(c, [&] { hs::end_drag(session_of(c)); }); });
            break;
        case BRIDGE_DRAG: {
            const int32_t tool = take_i32(r);
            std::vector<hs::PixelPoint> path(take_count(r, 8));
            for (hs::PixelPoint& p : path) p = take_point(r);
            const std::string what = take_text(r);
            check();
            attempt([&](Writer&) { timed(c, [&] { hs::drag(session_of(c), tool, path, what); }); });
            break;
        }
        case BRIDGE_ABOUT:
            check();
            attempt([&](Writer& w) {
                put_call(w, timed(c, [&] { return hs::about(session_of(c)); }));
            });
            break;
        case BRIDGE_FETCH:
            check();
            attempt([&](Writer& w) {
                if (c.fetchable == nullptr) throw hs::SessionError("no image to give again");
                put_image(c, w, *c.fetchable, 0);
            });
            break;
        case BRIDGE_CLOSE:
            check();
            attempt([&](Writer&) { c.session.reset(); });
            break;
        default:
            refuse("a request of unknown kind " + std::to_string(kind));
    }

    Writer reply;
    put_u8(reply, status);
    put_u8(reply, error_kind);
    put_text(reply, message);
    put_u64(reply, static_cast<uint64_t>(c.session_us));
    if (reply_reports_session(kind)) {
        if (c.session) {
            put_state(reply, state_of(*c.session));
            put_log_news(reply, c.session->log, hs::contract_faults(*c.session), c.marks);
        } else {
            // No session (it did not open): nothing to report, and the marks start again.
            static const hs::SessionLog nothing;
            c.marks = LogMarks{};
            put_state(reply, SessionState{});
            put_log_news(reply, nothing, {}, c.marks);
        }
    }
    reply.bytes += results.bytes;
    return reply.bytes;
}

struct Message {
    FrameHeader header;
    std::string payload;
};

// The next request; false at the end of the input between two messages.
bool next_message(Message& m) {
    uint8_t head[BRIDGE_HEADER_SIZE];
    size_t got = 0;
    if (!read_exact(head, sizeof head, got)) {
        if (got == 0) return false;
        refuse("a message cut short");
    }
    const std::string problem = read_header(head, m.header);
    if (!problem.empty()) refuse(problem);
    m.payload.assign(m.header.length, '\0');
    if (!read_exact(reinterpret_cast<uint8_t*>(m.payload.data()), m.payload.size(), got))
        refuse("a message cut short");
    return true;
}

}  // namespace

int main(int argc, char**) {
    guard_process();
    if (argc != 1) {
        std::fprintf(stderr,
                     "huesift_bridge_child: started by huesift for a Windows module; it takes "
                     "no arguments\n");
        return 2;
    }
    Message m;
    if (!next_message(m)) return 1;
    if (m.header.kind != BRIDGE_HELLO) refuse("a first message that is no greeting");
    Reader hello = reader_of(m.payload);
    take_u32(hello);  // the front end's version: it compares ours with its own
    const std::string token = take_text(hello);
    if (!read_whole(hello)) refuse("a greeting that does not read");
    Writer greeting;
    put_text(greeting, BRIDGE_GREETING);
    put_u32(greeting, BRIDGE_PROTOCOL_VERSION);
    put_text(greeting, token);
    send(BRIDGE_REPLY, m.header.sequence, greeting.bytes);

    Child c;
    while (next_message(m)) {
        if (!is_request(m.header.kind) || m.header.kind == BRIDGE_HELLO)
            refuse("a message of kind " + std::to_string(m.header.kind) + " out of turn");
        c.sequence = m.header.sequence;
        send(BRIDGE_REPLY, m.header.sequence, serve(c, m.header.kind, m.payload));
        if (m.header.kind == BRIDGE_CLOSE) break;
    }
    // The front end gone or done: the session gives back what the module holds.
    c.session.reset();
    unmap_file(c.region);
    return 0;
}
