// The validator's session and the checks of one session, as a child process plays it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hostsim/module.h"
#include "validate/validate.h"

namespace validate {

// The clean session: its callbacks in call order, each step's digest, name and shortfall.
struct SessionRecord {
    std::vector<std::string> callbacks;
    std::vector<int32_t> call_steps;  // the step each callback call is made in
    std::vector<uint64_t> digests;
    std::vector<std::string> steps;
    std::vector<std::string> shortfalls;  // each step's: "" when it did its work, else why not
    std::string problem;  // "check: detail" when the clean session itself fails a check
};
SessionRecord record_session(const std::string& module_path);

// One session with `plan` armed, then a clean one: "" when every check passed, else
// "check: detail"; `step` is where the first fault fired; `absorbed` that a UI event answered
// success for a failure that changed what it did.
std::string play_checked(const hostsim::Module& module, const SessionPlan& plan,
                         const std::vector<uint64_t>& reference, bool strict, std::string& step,
                         bool& absorbed);

}  // namespace validate
