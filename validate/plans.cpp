// The session's steps and what each must do, the sessions each level plays, and plans as
// text: the one-line repro of a failed check and the lines a child program reads its sessions
// from.
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "validate/validate.h"

namespace validate {

// Turns the callbacks of a recorded session into fail points, groups those into the plans a level
// plays, and carries plans to and from text. The table is indexed by step number here and in
// session.cpp, so its rows must keep the order of the STEP_ constants. plans_for_level asks
// failure_kinds how each callback can fail, and plan_text and parse_plan must agree on one
// spelling. The text holds position, kind and once or onward, but neither callback name nor call
// count; play arms a fault by those two, so a parsed plan needs them filled in first.
const StepPlan SESSION_PLAN[STEP_COUNT] = {
    {"global init and parameters", "global init and the parameters' definition answer success"},
    {"instance init", "the instance's init answers success"},
    {"render Lab", "the render answers success and the frame is written"},
    {"render YUV", "the render answers success and the frame is written"},
    {"render RGB", "the render answers success and the frame is written"},
    {"render Lab downsampled", "the render answers success and the frame is written"},
    {"render YUV downsampled", "the render answers success and the frame is written"},
    {"render RGB downsampled", "the render answers success and the frame is written"},
    {"pack and reinit", "both answer success"},
    {"panel drawn", "the draw event answers success, its cycle settles and the control shows"},
    {"each tool's button", "every click is handled and its cycle settles"},
    {"pick in the composition, write-back",
     "a render takes the sample and every range is written back"},
    {"pick in the layer view, write-back to keyframes",
     "a render takes the sample and every range is written back as a keyframe"},
    {"drag over the preview", "the press is handled and the ranges change"},
    {"about", "it answers success"},
    {"releases", "every release answers success"},
};

// An empty entry means the step did its work. A list shorter than the table, such as the empty one
// left when the module did not load, makes each step past its end a shortfall.
std::vector<Shortfall> session_shortfalls(const std::vector<std::string>& shortfalls) {
    std::vector<Shortfall> lacking;
    for (size_t k = 0; k < STEP_COUNT; ++k) {
        const std::string why =
            k < shortfalls.size() ? shortfalls[k] : "the session never came to it";
        if (why.empty()) continue;
        const StepPlan& step = SESSION_PLAN[k];
        lacking.push_back({step.name, std::string("the clean session's ") + step.name +
                                          " never did its work (" + step.does + "): " + why});
    }
    return lacking;
}

namespace {

// The callbacks whose failure is a null or a NaN rather than a result code.
bool answers_null(const std::string& callback) {
    static const std::set<std::string> NULLS = {"alloc_handle", "get_string", "power",
                                                "NewPtrClear",  "NewGWorld",  "Get1Resource",
                                                "LockPixels"};
    return NULLS.count(callback) != 0;
}

}  // namespace

// The order matters and the list must not be empty: levels 2 and 3 play only the first kind.
std::vector<std::string> failure_kinds(const std::string& callback) {
    if (answers_null(callback)) return {"null"};
    return {"error", "no memory"};
}

// For the calls alloc_handle, power, alloc_handle, each with the one kind null, level 2 gives two
// plans, level 3 three, and level 4 six, since each point is also played onward.
std::vector<SessionPlan> plans_for_level(int level, const std::vector<std::string>& callbacks) {
    std::vector<SessionPlan> plans;
    std::map<std::string, int32_t> seen;
    std::vector<FailPoint> every;
    for (size_t k = 0; k < callbacks.size(); ++k) {
        const std::string& name = callbacks[k];
        FailPoint p;
        p.position = static_cast<int32_t>(k);
        p.callback = name;
        // Counted from 1 per callback name over the whole session, because the host is armed by
        // name and count, not by position.
        p.nth = ++seen[name];
        for (const std::string& kind : failure_kinds(name)) {
            p.kind = kind;
            every.push_back(p);
        }
    }
    if (level <= 1) return plans;
    if (level == 2) {
        std::set<std::string> done;
        for (const FailPoint& p : every) {
            // The kinds of one call lie next to each other, so the insert succeeds for the first
            // kind and turns the second away.
            if (p.nth == 1 && done.insert(p.callback).second) plans.push_back({{p}});
        }
        return plans;
    }
    for (const FailPoint& p : every) {
        if (level == 3 && p.kind != failure_kinds(p.callback).front()) continue;
        plans.push_back({{p}});
        if (level >= 4) {
            // Fails this call and every later one of the same callback.
            FailPoint onward = p;
            onward.onward = true;
            plans.push_back({{onward}});
        }
    }
    // With no fail points, size() - 1 would wrap round to a huge upper bound.
    if (level >= 5 && every.size() >= 2) {
        // Two fail points at once, the first one's failure absorbed or not: drawn from a fixed
        // seed so that every run plays the same sessions.
        std::mt19937 random(20240613);
        std::uniform_int_distribution<size_t> pick(0, every.size() - 1);
        for (int n = 0; n < 500; ++n) {
            FailPoint a = every[pick(random)];
            FailPoint b = every[pick(random)];
            // One call cannot fail twice. The draw is still spent, so 500 is an upper limit.
            if (a.position == b.position) continue;
            if (a.position > b.position) std::swap(a, b);
            plans.push_back({{a, b}});
        }
    }
    return plans;
}

// Position 12 with "no memory", onward, becomes "12:nomem:onward"; further points follow after a
// comma.
std::string plan_text(const SessionPlan& plan) {
    if (plan.points.empty()) return "clean";
    std::string text;
    for (const FailPoint& p : plan.points) {
        if (!text.empty()) text += ",";
        text += std::to_string(p.position) + ":" + (p.kind == "no memory" ? "nomem" : p.kind) +
                ":" + (p.onward ? "onward" : "once");
    }
    return text;
}

// On false, `error` is set and `plan` may already hold the points before the bad one.
bool parse_plan(const std::string& text, SessionPlan& plan, std::string& error) {
    plan = SessionPlan{};
    if (text == "clean") return true;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        FailPoint p;
        const size_t a = item.find(':');
        // A missing first colon carries over as npos, so one test below covers both. In
        // "12:nomem:once" the colons are at 2 and 8, and the kind is the 5 characters between.
        const size_t b = a == std::string::npos ? a : item.find(':', a + 1);
        if (b == std::string::npos) {
            error = "'" + item + "' is not POSITION:KIND:once|onward";
            return false;
        }
        const std::string position = item.substr(0, a);
        const std::string kind = item.substr(a + 1, b - a - 1);
        const std::string when = item.substr(b + 1);
        // Nine digits at most stay within int32_t, so stoi cannot throw.
        if (position.empty() || position.size() > 9 ||
            position.find_first_not_of("0123456789") != std::string::npos) {
            error = "'" + position + "' is not a position";
            return false;
        }
        p.position = std::stoi(position);
        if (kind != "error" && kind != "nomem" && kind != "null") {
            error = "'" + kind + "' is not a failure kind (error, nomem or null)";
            return false;
        }
        p.kind = kind == "nomem" ? "no memory" : kind;
        if (when != "once" && when != "onward") {
            error = "'" + when + "' is neither once nor onward";
            return false;
        }
        p.onward = when == "onward";
        plan.points.push_back(p);
    }
    // Reached with empty text, which yields no items; a plan without faults must be spelled
    // "clean".
    if (plan.points.empty()) {
        error = "no fail point";
        return false;
    }
    return true;
}

}  // namespace validate
