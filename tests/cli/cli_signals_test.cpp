// Signals in the middle of a run: SIGINT (Ctrl-C) and SIGTERM stop it at any stage with 130
// and 143, leaving no file behind and the old output as it was; SIGXFSZ does not kill it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include "cli_support.h"
#include "support/case_names.h"

namespace cli_test {
namespace {

using cli_test::operator<<;

// An input large enough that reading it and encoding the output each take a good while
// (tenths of a second), written once for all the cases.
const std::string& large_input() {
    static TempDir dir;
    static const std::string path = [] {
        const std::string p = dir.path("large.png");
        write_noise_png(p, 1500, 1500);
        return p;
    }();
    return path;
}

// A drag of many steps, each of which rebuilds the tables and the preview's matte: the module
// works for a while inside one panel event.
std::string long_drag() {
    std::string drag = "key@0,0";
    for (int i = 0; i < 3000; ++i) drag += ":1,1:0,0";
    return drag;
}

struct SignalCase {
    const char* what;
    int signal;
    const char* stage;  // the --verbose line after which the signal comes
    std::vector<std::string> more;
    bool fifo_input;  // INPUT is a FIFO no one writes: the run waits for it
    int exit_code;
    std::string message;  // in the last stderr line
};

class Signals : public ::testing::TestWithParam<SignalCase> {};

TEST_P(Signals, StopTheRunAndLeaveNothing) {
    const SignalCase& c = GetParam();
    TempDir dir;
    std::string input = large_input();
    if (c.fifo_input) {
        input = dir.path("in.png");
        ASSERT_EQ(mkfifo(input.c_str(), 0644), 0);
    }
    write_file(dir.path("out.png"), "the previous output");
    const auto entries = dir.entries();
    std::vector<std::string> args = {"key",
                                     input,
                                     dir.path("out.png"),
                                     "--verbose",
                                     "--space",
                                     "rgb",
                                     "--min1",
                                     "0",
                                     "--max1",
                                     "127",
                                     "--matte",
                                     dir.path("m.exr"),
                                     "--report",
                                     dir.path("run.json")};
    if (c.fifo_input) args.insert(args.end(), {"--input-format", "png"});
    args.insert(args.end(), c.more.begin(), c.more.end());

    RunningHuesift run(args);
    ASSERT_TRUE(run.wait_for_line(c.stage)) << c.stage;
    run.signal(c.signal);
    RunResult r = run.finish();

    // The program ends itself, with the code a shell gives a process the signal stopped.
    EXPECT_FALSE(r.signalled) << "killed by signal " << r.exit_code - 128;
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    std::vector<std::string> lines = lines_of(r.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(contains(lines.back(), c.message)) << r.err;
    EXPECT_EQ(dir.entries(), entries);
    EXPECT_EQ(read_file(dir.path("out.png")), "the previous output");
}

const SignalCase SIGNAL_CASES[] = {
    {"sigterm_while_reading",
     SIGTERM,
     "reading INPUT",
     {},
     false,
     143,
     "cancelled by SIGTERM: nothing was written"},
    {"sigint_while_reading",
     SIGINT,
     "reading INPUT",
     {},
     false,
     130,
     "cancelled by SIGINT: nothing was written"},
    {"sigterm_waiting_for_a_fifo",
     SIGTERM,
     "reading INPUT",
     {},
     true,
     143,
     "cancelled by SIGTERM: nothing was written"},
    {"sigterm_while_encoding",
     SIGTERM,
     "encoding OUTPUT",
     {},
     false,
     143,
     "cancelled by SIGTERM: nothing was written"},
    {"sigint_while_encoding",
     SIGINT,
     "encoding OUTPUT",
     {},
     false,
     130,
     "cancelled by SIGINT: nothing was written"},
    // Inside the module, which hears of it through the host and is released as usual.
    {"sigterm_while_the_module_drags",
     SIGTERM,
     "dragging",
     {"--drag", long_drag()},
     false,
     143,
     "cancelled by SIGTERM: the run was stopped, nothing was written"},
    {"sigint_while_the_module_drags",
     SIGINT,
     "dragging",
     {"--drag", long_drag()},
     false,
     130,
     "cancelled by SIGINT: the run was stopped, nothing was written"},
};

INSTANTIATE_TEST_SUITE_P(Table, Signals, ::testing::ValuesIn(SIGNAL_CASES),
                         test_support::CaseName());

// SIGXFSZ, which a file size limit raises, is ignored: it neither kills nor cancels a run
// (a write over the limit fails and is reported; see the failing-disk tests).
TEST(SignalsIgnored, SigxfszWhileWriting) {
    TempDir dir;
    RunningHuesift run({"key", large_input(), dir.path("out.png"), "--verbose", "--space", "rgb",
                        "--min1", "0", "--max1", "127"});
    ASSERT_TRUE(run.wait_for_line("encoding OUTPUT"));
    run.signal(SIGXFSZ);
    RunResult r = run.finish();
    EXPECT_FALSE(r.signalled);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_image(dir.path("out.png")).width, 1500);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.png"});
}

}  // namespace
}  // namespace cli_test
