// The validator: plays one complete session of a module through our host, then plays it again
// with each host callback of that session failed in turn, each session in a child process, and
// checks what the module did with every failure.  Any module of this host API.
#pragma once

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace validate {

// Levels: 1 the session once; 2 every callback of it failed at its first call; 3 every call
// failed once; 4 every call failed once and from there on, with every failure kind the callback
// can give; 5 that and sessions with two fail points at once, drawn from a fixed seed.
constexpr int LEVEL_MIN = 1;
constexpr int LEVEL_MAX = 5;

struct Options {
    std::string module_path;
    int level = 2;
    int jobs = 4;              // child processes at once
    int timeout_seconds = 20;  // a session not done by then is a hang
    bool strict = false;       // children abort at the first misbehaviour
    std::string only;          // play this one plan alone (plan_text), after the recording
    // A program that plays the sessions (huesift_validate_child) in place of forks of this
    // process, started through `runner` (wine for a Windows child), with `child_path_prefix`
    // before the paths it is handed ("Z:" under wine).  Its start-up is allowed
    // `start_up_seconds` more than a session's timeout.
    std::string child;
    std::vector<std::string> runner;
    std::string child_path_prefix;
    int start_up_seconds = 60;
    std::string repro_options;  // what a repro line needs besides the module and the plan
    // The session fuzzer's seeds (files), replayed against the module after the sessions by
    // `seed_player`, the fuzzer's replay program, in children.
    std::vector<std::string> seeds;
    std::vector<std::string> seed_player;
    // Set (by a signal handler): the run stops, every child killed, and says "cancelled".
    const std::atomic<bool>* cancel = nullptr;
};

// The session's steps, in the order they are played.
enum SessionStep : int32_t {
    STEP_START,
    STEP_INSTANCE,
    STEP_RENDER_LAB,
    STEP_RENDER_YUV,
    STEP_RENDER_RGB,
    STEP_RENDER_LAB_DOWNSAMPLED,
    STEP_RENDER_YUV_DOWNSAMPLED,
    STEP_RENDER_RGB_DOWNSAMPLED,
    STEP_PACK,
    STEP_PANEL,
    STEP_BUTTONS,
    STEP_PICK_COMPOSITION,
    STEP_PICK_KEYFRAMES,
    STEP_DRAG,
    STEP_ABOUT,
    STEP_RELEASES,
    STEP_COUNT
};
// A step's name and what the clean session must show it doing: a fail point in a step that
// never did its work (a render that failed anyway, a pick that took no sample) tests nothing.
struct StepPlan {
    const char* name;
    const char* does;
};
extern const StepPlan SESSION_PLAN[STEP_COUNT];

// One fail point: the `nth` call of `callback` (position `position` of the recorded session)
// fails with `kind`, once or from there on.  Level 5 adds a second.
struct FailPoint {
    int32_t position = -1;
    std::string callback;
    int32_t nth = 0;
    std::string kind;  // "error", "no memory" or "null"
    bool onward = false;
};

struct SessionPlan {
    std::vector<FailPoint> points;  // none: the clean session
};

// A check that failed: the session, what went wrong and how to see it again.
struct Failure {
    SessionPlan plan;
    std::string step;   // the session's step the fault fired in ("" when none)
    std::string check;  // "crash", "hang", "success reported", "output touched", "left alive",
                        // "misbehaviour", "leak", "next session"; of the clean session itself
                        // "clean session" and "not covered"
    std::string detail;
    std::string repro;  // one command line
};

struct Summary {
    int level = 0;
    std::string module_path;
    int32_t positions = 0;  // callbacks of the recorded session
    int32_t callbacks = 0;  // distinct callbacks among them
    int32_t sessions = 0;   // sessions played, the reference not counted
    int32_t passed = 0;
    int32_t absorbed = 0;  // passed, with a failure a UI event answered success for
    int32_t seeds = 0;     // fuzz seeds replayed
    int32_t seeds_passed = 0;
    std::vector<Failure> failures;
    std::vector<std::string> steps;  // the recorded session's steps, in order
    std::string error;               // why the validator could not run ("" when it did)
};

// Runs the validation; progress lines go to `log` (may be null).
Summary run_validation(const Options& options, std::ostream* log);

// The sessions a level plays over a recorded session's callbacks (in call order).
std::vector<SessionPlan> plans_for_level(int level, const std::vector<std::string>& callbacks);
// What the clean session lacks of what a level requires: every level plays the whole session,
// so each needs every step of SESSION_PLAN reached and done.  `shortfalls` has the recording's
// word for each step it played, in order ("" done, else what went wrong); one for each step
// not done.
struct Shortfall {
    std::string step;
    std::string detail;
};
std::vector<Shortfall> session_shortfalls(const std::vector<std::string>& shortfalls);
// The failure kinds a callback can give.
std::vector<std::string> failure_kinds(const std::string& callback);

// The report as JSON; the summary as text lines.
std::string report_json(const Summary& summary);
std::string summary_text(const Summary& summary);
// A plan as the command line option that plays it alone ("--only 12:error:once").
std::string plan_text(const SessionPlan& plan);
bool parse_plan(const std::string& text, SessionPlan& plan, std::string& error);

}  // namespace validate
