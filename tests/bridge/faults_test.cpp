// A child that fails is the module's failure: a child that is not ours or breaks the protocol,
// that crashes, hangs, ends or cannot start is one line of SessionError, soon, and nothing of
// it is left running; the child itself refuses a request that is not the protocol with one
// line and no crash. Here the children are native (the bridge's own child on the Linux module,
// and a fake one); tests/win32 does the same under wine.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "bridge/bridge.h"
#include "bridge/wire.h"
#include "support/case_names.h"
#include "support/child_processes.h"

namespace {

namespace hs = huesift_session;
namespace fs = std::filesystem;
using namespace huesift_bridge;
using test_support::children_running;
using test_support::operator<<;

// The directory is made once, on the first call; the process id in its name keeps runs at the same
// time out of each other's files.
fs::path temp_dir() {
    static const fs::path dir = [] {
        fs::path d =
            fs::temp_directory_path() / ("huesift_bridge_faults_" + std::to_string(getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

// A file that cannot be opened gives an empty string and no error; gone() relies on this, taking
// an empty stat file for a process that no longer exists.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A process that is gone, or has ended and waits only to be reaped by whoever adopted it.
bool gone(pid_t pid) {
    // A killed process may take a moment to go, so this looks up to 200 times, 10 ms apart, about
    // 2 s in all.
    for (int i = 0; i < 200; ++i) {
        const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
        // The stat line reads like '42 (name) S 1', and the name may itself hold spaces and
        // brackets, so the search is for the last ')'. The state letter stands two characters
        // after it: in '42 (a) b) Z 1' that bracket is at 8 and the letter at 10.
        const size_t close = stat.rfind(')');
        if (stat.empty() || (close != std::string::npos && stat.size() > close + 2 &&
                             (stat[close + 2] == 'Z' || stat[close + 2] == 'X')))
            return true;
        ::usleep(10000);
    }
    return false;
}

struct Failed {
    std::string message;
    hs::ErrorKind kind = hs::ErrorKind::failed;
    double seconds = 0;
};

// Runs `call`, which must throw a SessionError; what it said and how long it took.
template <typename Call>
Failed failure_of(Call call) {
    Failed f;
    const auto start = std::chrono::steady_clock::now();
    try {
        call();
        // This marks the test as failed but does not leave the function, so the caller goes on
        // with an empty message. An exception of another type is not caught here and goes up to
        // the test.
        ADD_FAILURE() << "no error";
    } catch (const hs::SessionError& e) {
        f.message = e.what();
        f.kind = e.kind;
    }
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return f;
}

// An existing value is overwritten, and the new one stays for the rest of the test process. A test
// that depends on a variable must set it before it opens the session, since a child gets its
// environment when it starts.
void set_variable(const char* name, const std::string& value) {
    ::setenv(name, value.c_str(), 1);
}

// ---- Children that are not ours, or break the protocol -----------------------------------------
struct FakeCase {
    const char* name;
    // The value for FAKE_CHILD_MODE. The fake child compares it word for word, and a mode it does
    // not know behaves like `silent`.
    const char* mode;
    const char* says;  // in the one line the session throws
};

class FakeChildren : public ::testing::TestWithParam<FakeCase> {};

TEST_P(FakeChildren, AreEndedWithOneLineAndNothingLeft) {
    const FakeCase& c = GetParam();
    const fs::path pids = temp_dir() / (std::string(c.name) + ".pids");
    set_variable("FAKE_CHILD_MODE", c.mode);
    set_variable("FAKE_CHILD_PIDS", pids.string());
    // One second keeps the cases that wait for an answer well under the 5 s limit below. Some
    // expected texts name it ('did not answer in 1 s'), so the two must change together.
    set_variable("HUESIFT_BRIDGE_TIMEOUT", "1");
    hs::SessionOptions options{HUESIFT_MODULE_PATH};
    options.child_program = HUESIFT_FAKE_CHILD;
    const Failed f = failure_of([&] { hs::open_session(options); });
    EXPECT_NE(f.message.find(c.says), std::string::npos) << f.message;
    EXPECT_EQ(f.message.find('\n'), std::string::npos) << f.message;
    EXPECT_EQ(f.kind, hs::ErrorKind::failed);
    EXPECT_LT(f.seconds, 5.0);
    // Pids are read until the text runs out. The grandchild case can list two; a file that was
    // never written lists none, and the loop would then pass without a single check, which the
    // count below catches.
    std::istringstream written(read_text(pids));
    int processes = 0;
    for (pid_t pid; written >> pid; ++processes) EXPECT_TRUE(gone(pid)) << "pid " << pid;
    EXPECT_GE(processes, 1);
}

// The first three cases fail at the greeting; the others greet as they should and misbehave on the
// request after it, the one that maps the shared memory. 67108865 is 64 * 1024 * 1024 + 1, one
// byte past the limit. The `exit` case writes two lines to its error output, and the message
// quotes the last.
INSTANTIATE_TEST_SUITE_P(
    Bridge, FakeChildren,
    ::testing::Values(
        FakeCase{"a_program_of_another_kind", "not-ours",
                 "is not Huesift's bridge child: it answered with a message without the "
                 "bridge's mark"},
        FakeCase{"a_greeting_without_our_token", "wrong-token",
                 "is not Huesift's bridge child: it answered with a greeting that is not ours"},
        FakeCase{"another_protocol_version", "old-version",
                 "speaks version 0 of the bridge's protocol, not 1"},
        FakeCase{"a_message_past_the_limit", "oversized",
                 "answered with a message of 67108865 bytes, more than the 64 MB a message may "
                 "have while mapping the shared memory: it was ended"},
        FakeCase{"a_reply_that_does_not_read", "garbage",
                 "answered with a reply that does not read while mapping the shared memory"},
        FakeCase{"an_answer_out_of_turn", "out-of-turn", "answered with an answer out of turn"},
        FakeCase{"a_request_of_its_own", "request", "answered with a request of its own"},
        FakeCase{"no_answer", "silent",
                 "the module did not answer in 1 s while mapping the shared memory: its child"},
        FakeCase{"an_end_with_its_last_words", "exit",
                 "the module's child ended while mapping the shared memory (exited with status "
                 "7: fake child: giving up)"},
        FakeCase{"a_process_of_its_own_left_holding_its_output", "grandchild",
                 "the module did not answer in 1 s"}),
    test_support::CaseName());

// ---- The bridge's own child, the module misbehaving in it ------------------------------------
std::unique_ptr<hs::Session> misbehaving_session(const char* fault) {
    set_variable("HUESIFT_TEST_MISBEHAVE", fault);
    hs::SessionOptions options{HUESIFT_MISBEHAVING_MODULE};
    options.child_program = HUESIFT_BRIDGE_CHILD;
    std::unique_ptr<hs::Session> s = hs::open_session(options);
    hostsim::LayerSetup layer;
    layer.image = hostsim::make_rgba_image(16, 12);
    hs::set_layer(*s, std::move(layer));
    return s;
}

struct ModuleFault {
    const char* name;
    const char* fault;
    const char* says;
};

class ModuleFaults : public ::testing::TestWithParam<ModuleFault> {};

TEST_P(ModuleFaults, EndTheSessionWithOneLineAndNoChildLeft) {
    set_variable("HUESIFT_BRIDGE_TIMEOUT", "1");
    std::unique_ptr<hs::Session> s = misbehaving_session(GetParam().fault);
    // Without this, the check for no child further down could pass because none was ever found
    // under that name.
    EXPECT_EQ(children_running("huesift_bridge_child").size(), 1u);
    hostsim::RgbaImage out;
    const Failed f = failure_of([&] { hs::render(*s, out); });
    EXPECT_NE(f.message.find(GetParam().says), std::string::npos) << f.message;
    EXPECT_EQ(f.message.find('\n'), std::string::npos) << f.message;
    EXPECT_LT(f.seconds, 5.0);
    // An open session's callers learn that no later call can succeed (a shot stops there).
    EXPECT_EQ(f.kind, hs::ErrorKind::ended);
    EXPECT_TRUE(children_running("huesift_bridge_child").empty());
    // The session is over: every later call says why at once, and its end does not wait.
    const Failed again = failure_of([&] { hs::set_value(*s, hs::SESSION_PARAM_MIN1, 3); });
    // The later error is a fixed opening plus the whole first message, so the cause is not lost.
    // The 0.5 s limit is below the 1 s timeout, so a call that waited for an answer would fail it.
    EXPECT_EQ(again.message, "the module's child has ended: " + f.message);
    EXPECT_EQ(again.kind, hs::ErrorKind::ended);
    EXPECT_LT(again.seconds, 0.5);
    s.reset();
}

// Under the sanitizers the module's null store is their finding, reported as the child ends
// (with the last line of their report).
#if defined(HUESIFT_SANITIZED)
constexpr const char* CRASH_SAID =
    "the module's child ended while rendering (exited with status 1: ";
constexpr const char* CRASH_NAMED = CRASH_SAID;
#else
// The message has the child's path in the middle, which depends on the build, so the text before
// it and the text after it are matched apart. Signal 11 is SIGSEGV, from the null store.
constexpr const char* CRASH_SAID = "the module crashed while rendering, in its child '";
constexpr const char* CRASH_NAMED = "huesift_bridge_child': signal 11 (Segmentation fault)";
#endif

INSTANTIATE_TEST_SUITE_P(
    Bridge, ModuleFaults,
    ::testing::Values(ModuleFault{"a_crash", "render-crash", CRASH_SAID},
                      ModuleFault{"a_hang", "render-hang",
                                  "the module did not answer in 1 s while rendering: its child '"}),
    test_support::CaseName());

TEST(BridgeChild, ACrashIsNamedByItsSignal) {
    std::unique_ptr<hs::Session> s = misbehaving_session("render-crash");
    hostsim::RgbaImage out;
    const Failed f = failure_of([&] { hs::render(*s, out); });
    EXPECT_NE(f.message.find(CRASH_NAMED), std::string::npos) << f.message;
}

TEST(BridgeChild, ASessionGoingAwayEndsItsChild) {
    std::unique_ptr<hs::Session> s = misbehaving_session("");
    ASSERT_EQ(children_running("huesift_bridge_child").size(), 1u);
    hs::pick(*s, hs::SESSION_TOOL_KEY, {3, 3}, false, "pick");
    s.reset();  // no finish: the child releases the module as the session here would
    EXPECT_TRUE(children_running("huesift_bridge_child").empty());
}

TEST(BridgeChild, AMissingChildProgramIsSaidBeforeAnyStart) {
    hs::SessionOptions options{HUESIFT_MODULE_PATH};
    options.child_program = (temp_dir() / "no_such_child").string();
    const Failed f = failure_of([&] { hs::open_session(options); });
    EXPECT_EQ(f.message, "cannot run the module '" + std::string(HUESIFT_MODULE_PATH) +
                             "': its bridge child '" + options.child_program + "' is missing");
}

// The same missing module is opened twice, first with no child program set and then through the
// bridge. The messages must be equal, so the bridge may add nothing of its own to an error from
// the child.
TEST(BridgeChild, AModuleThatCannotBeLoadedIsTheSessionsOwnError) {
    hs::SessionOptions options{(temp_dir() / "missing.kqx").string()};
    const Failed here = failure_of([&] { hs::open_session(options); });
    options.child_program = HUESIFT_BRIDGE_CHILD;
    const Failed bridged = failure_of([&] { hs::open_session(options); });
    EXPECT_EQ(bridged.message, here.message);
    EXPECT_TRUE(children_running("huesift_bridge_child").empty());
}

// The text is refused as a bad value, not as a failed session. The variable keeps 'soon'
// afterwards, so a test that opens a bridged session later in this process must first set a
// timeout of its own.
TEST(BridgeChild, AnUnreadableTimeoutIsABadValue) {
    set_variable("HUESIFT_BRIDGE_TIMEOUT", "soon");
    hs::SessionOptions options{HUESIFT_MODULE_PATH};
    options.child_program = HUESIFT_BRIDGE_CHILD;
    const Failed f = failure_of([&] { hs::open_session(options); });
    EXPECT_EQ(f.message, "HUESIFT_BRIDGE_TIMEOUT 'soon' is not a number of seconds");
    EXPECT_EQ(f.kind, hs::ErrorKind::bad_value);
}

// ---- The child refuses what is not the protocol ----------------------------------------------
struct Ran {
    int status = -1;
    std::string out, err;
};

// Runs the child with `input` as its standard input.
Ran run_child(const std::string& name, const std::string& input) {
    // With files in place of pipes neither side can block on a full pipe, and the child meets the
    // end of its input right after the last byte.
    const fs::path in = temp_dir() / (name + ".in"), out = temp_dir() / (name + ".out"),
                   err = temp_dir() / (name + ".err");
    // The stream is a temporary, flushed and closed at the end of this statement, so the whole
    // input is in the file before the fork.
    std::ofstream(in, std::ios::binary) << input;
    const pid_t pid = ::fork();
    // The alarm outlives the exec, so a child that hangs gets SIGALRM after 20 s, which by default
    // ends it, and the wait below returns. If the exec fails, `_exit` gives 127 without flushing
    // the buffers copied from the test program.
    if (pid == 0) {
        ::dup2(::open(in.c_str(), O_RDONLY), STDIN_FILENO);
        ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDOUT_FILENO);
        ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDERR_FILENO);
        ::alarm(20);
        ::execl(HUESIFT_BRIDGE_CHILD, HUESIFT_BRIDGE_CHILD, nullptr);
        ::_exit(127);
    }
    Ran r;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A death by signal becomes 128 plus its number: 139 for a segmentation fault (11), 142 for
    // the alarm (14). Neither can be taken for the 2 of a refusal.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = read_text(out);
    r.err = read_text(err);
    return r;
}

std::string greeting_request() {
    Writer w;
    put_u32(w, BRIDGE_PROTOCOL_VERSION);
    put_text(w, "token");
    return frame(BRIDGE_HELLO, 1, w.bytes);
}

// frame() goes by the payload it is given; this takes any length, so a header can promise more
// than follows, such as 40 bytes with only 'abc' behind it.
std::string raw_header(uint32_t kind, uint32_t length) {
    Writer w;
    for (uint32_t v : {BRIDGE_MAGIC, kind, 2u, length}) put_u32(w, v);
    return w.bytes;
}

struct Refusal {
    const char* name;
    std::string input;
    const char* says;
    bool greets;  // the greeting came first, and was answered
};

class ChildRefuses : public ::testing::TestWithParam<Refusal> {};

TEST_P(ChildRefuses, WithOneLineAndStatusTwo) {
    const Refusal& c = GetParam();
    const Ran r = run_child(c.name, c.input);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err, std::string("huesift_bridge_child: ") + c.says + "; ending\n");
    if (c.greets) {
        // read_header is given a pointer and no size, so a shorter output would be read past its
        // end.
        ASSERT_GE(r.out.size(), BRIDGE_HEADER_SIZE);
        FrameHeader h;
        EXPECT_EQ(read_header(reinterpret_cast<const uint8_t*>(r.out.data()), h), "");
        EXPECT_EQ(h.kind, BRIDGE_REPLY);
        EXPECT_EQ(r.out.size(), BRIDGE_HEADER_SIZE + h.length) << "nothing after the greeting";
    } else {
        EXPECT_EQ(r.out, "");
    }
}

// The cases from `a_second_greeting` on send a good greeting first, so `greets` is true and the
// refusal falls on the message after it. The time request is tried with one byte, too few, and
// with five, too many; both count as not reading.
INSTANTIATE_TEST_SUITE_P(
    Bridge, ChildRefuses,
    ::testing::Values(
        Refusal{"text", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", "a message without the bridge's mark",
                false},
        Refusal{"a_header_cut_short", raw_header(BRIDGE_HELLO, 0).substr(0, 10),
                "a message cut short", false},
        Refusal{"a_payload_cut_short", raw_header(BRIDGE_HELLO, 40) + "abc", "a message cut short",
                false},
        Refusal{"a_length_past_the_limit", raw_header(BRIDGE_HELLO, BRIDGE_MESSAGE_MAX + 1),
                "a message of 67108865 bytes, more than the 64 MB a message may have", false},
        Refusal{"a_request_before_the_greeting", frame(BRIDGE_OPEN, 1, ""),
                "a first message that is no greeting", false},
        Refusal{"a_greeting_that_does_not_read", frame(BRIDGE_HELLO, 1, "\x01\x00"),
                "a greeting that does not read", false},
        Refusal{"a_second_greeting", greeting_request() + greeting_request(),
                "a message of kind 1 out of turn", true},
        Refusal{"a_reply_kind", greeting_request() + frame(BRIDGE_REPLY, 2, ""),
                "a message of kind 100 out of turn", true},
        Refusal{"arguments_that_do_not_read",
                greeting_request() + frame(BRIDGE_SET_TIME, 2, "\x01"),
                "a request of kind 7 that does not read", true},
        Refusal{"arguments_with_bytes_left_over",
                greeting_request() + frame(BRIDGE_SET_TIME, 2, std::string(5, '\0')),
                "a request of kind 7 that does not read", true},
        Refusal{"a_text_past_the_payload",
                greeting_request() + frame(BRIDGE_OPEN, 2, std::string("\xff\xff\xff\x7f", 4)),
                "a request of kind 2 that does not read", true},
        Refusal{"a_layer_without_shared_memory",
                greeting_request() +
                    [] {
                        // The fields must match what the child takes, or it would say that the
                        // request does not read. What is wrong here is that no message before it
                        // set up shared memory, so even a small layer is too large.
                        Writer w;
                        put_i32(w, 64);
                        put_i32(w, 64);
                        put_bool(w, false);
                        for (int i = 0; i < 4; ++i) put_i32(w, 1);
                        put_i32(w, 0);
                        return frame(BRIDGE_SET_LAYER, 2, w.bytes);
                    }(),
                "a layer larger than the shared memory", true}),
    test_support::CaseName());

// The input ends exactly between two messages, which the child takes as a normal end: status 0 and
// no text. An input that ends inside a message is 'cut short' and gives status 2.
TEST(BridgeChild, EndsQuietlyWhenItsFrontEndGoesAfterTheGreeting) {
    const Ran r = run_child("front_end_gone", greeting_request());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

}  // namespace
