// The child processes of a shot's workers and of the validator: what a child gets (its pipe on
// the descriptor asked for, the environment, standard input), what its parent reads of it, and
// that ending one ends whatever it started in its group.
#include "app/worker_pool.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/case_names.h"

namespace {

using huesift_app::Child;
using huesift_app::ChildSpec;

// Reads the child until it ends; its wait status, its output left in its buffer.
int run_to_end(Child& child) {
    std::vector<Child*> one = {&child};
    for (int round = 0; round < 100; ++round) {
        bool ok = true;
        if (!huesift_app::read_children(one, 100, ok).empty()) break;
        EXPECT_TRUE(ok);
    }
    return huesift_app::end_child(child);
}

ChildSpec shell(const std::string& script) {
    ChildSpec setup;
    setup.program = {"/bin/sh", "-c", script};
    return setup;
}

struct ProgramCase {
    const char* name;
    ChildSpec setup;
    std::string expected;  // what the parent reads on the pipe
};

using test_support::operator<<;

ChildSpec with(ChildSpec setup, void (*change)(ChildSpec&)) {
    change(setup);
    return setup;
}

class ProgramChild : public testing::TestWithParam<ProgramCase> {};

TEST_P(ProgramChild, AnswersOnThePipeWithWhatItWasGiven) {
    Child child;
    ASSERT_TRUE(huesift_app::start_child(child, GetParam().setup)) << std::strerror(errno);
    const int status = run_to_end(child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(child.buffer, GetParam().expected);
    EXPECT_EQ(child.pid, -1);  // reaped
}

INSTANTIATE_TEST_SUITE_P(
    Specs, ProgramChild,
    testing::Values(
        ProgramCase{"StandardOutput", shell("echo out; echo err >&2"), "out\n"},
        ProgramCase{
            "StandardErrorToo",
            with(shell("echo out; echo err >&2"), [](ChildSpec& s) { s.errors_too = true; }),
            "out\nerr\n"},
        // A shot's worker writes its outcomes to descriptor 3.
        ProgramCase{"AnotherDescriptor",
                    with(shell("echo three >&3; echo out"), [](ChildSpec& s) { s.answer_fd = 3; }),
                    "three\n"},
        ProgramCase{"EnvironmentOverTheParents",
                    with(shell("echo \"$HUESIFT_POOL_TEST ${PATH:+path}\""),
                         [](ChildSpec& s) { s.environment = {"HUESIFT_POOL_TEST=set"}; }),
                    "set path\n"},
        ProgramCase{"NoInput",
                    with(shell("cat; echo end"), [](ChildSpec& s) { s.null_input = true; }),
                    "end\n"},
        ProgramCase{"FileRunUnderAnotherName",
                    with(ChildSpec{},
                         [](ChildSpec& s) {
                             s.executable = "/bin/sh";
                             s.program = {"named", "-c", "echo \"$0\""};
                         }),
                    "named\n"}),
    test_support::CaseName());

TEST(ForkedChild, RunsItsBodyAndEnds) {
    Child child;
    ChildSpec setup;
    setup.body = [](int fd) {
        const char text[] = "played\n";
        ASSERT_EQ(::write(fd, text, sizeof text - 1), ssize_t(sizeof text - 1));
    };
    ASSERT_TRUE(huesift_app::start_child(child, setup));
    const int status = run_to_end(child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(child.buffer, "played\n");
}

TEST(ProgramChild, ThatCannotBeRunFailsItsStartOrSaysWhy) {
    Child child;
    ChildSpec missing = shell("");
    missing.program = {"/nonexistent/huesift-pool-test"};
    errno = 0;
    EXPECT_FALSE(huesift_app::start_child(child, missing));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(child.pid, -1);

    missing.exec_failure_line = "test: cannot run it: ";
    missing.errors_too = true;
    ASSERT_TRUE(huesift_app::start_child(child, missing));
    const int status = run_to_end(child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 127) << status;
    EXPECT_EQ(child.buffer, "test: cannot run it: No such file or directory\n");
}

TEST(ChildLines, AreTakenWholeWithoutTheirCarriageReturnsUntilOneIsRefused) {
    Child child;
    child.buffer = "one\r\ntwo\nstop\nthree\npart";
    std::vector<std::string> taken;
    EXPECT_FALSE(huesift_app::take_lines(child, [&](const std::string& line) {
        taken.push_back(line);
        return line != "stop";
    }));
    EXPECT_EQ(taken, (std::vector<std::string>{"one", "two", "stop"}));
    EXPECT_TRUE(child.answered);
    EXPECT_TRUE(huesift_app::take_lines(child, [&](const std::string& line) {
        taken.push_back(line);
        return true;
    }));
    EXPECT_EQ(taken.back(), "three");
    EXPECT_EQ(child.buffer, "part");
}

// Whether the process runs: there, and not a zombie waiting for its new parent to reap it.
bool process_exists(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return false;
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// A child that starts a process holding its pipe open and then ends: its parent sees it end
// all the same, and ending it ends what it started, in its group.
TEST(GroupedChild, EndsWithWhatItStartedThoughThatHoldsItsPipe) {
    Child child;
    ChildSpec setup = shell("sleep 60 & echo $!");
    setup.own_group = true;
    ASSERT_TRUE(huesift_app::start_child(child, setup));
    std::vector<Child*> one = {&child};
    std::vector<size_t> ended;
    for (int round = 0; round < 100 && ended.empty(); ++round) {
        bool ok = true;
        ended = huesift_app::read_children(one, 100, ok);
    }
    ASSERT_EQ(ended, std::vector<size_t>{0});
    EXPECT_TRUE(huesift_app::has_ended(child));
    const pid_t sleeper = std::stoi(child.buffer);
    EXPECT_TRUE(process_exists(sleeper));
    huesift_app::end_child(child);
    for (int i = 0; i < 200 && process_exists(sleeper); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(process_exists(sleeper));
}

// A child kept in its parent's group is signalled alone.
TEST(UngroupedChild, IsSignalledAlone) {
    Child child;
    ASSERT_TRUE(huesift_app::start_child(child, shell("echo ready; exec sleep 60")));
    std::vector<Child*> one = {&child};
    while (child.buffer.empty()) {
        bool ok = true;
        huesift_app::read_children(one, 100, ok);
    }
    huesift_app::signal_child(child, SIGTERM);
    const int status = run_to_end(child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
}

}  // namespace
