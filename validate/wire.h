// The lines between the validator and the children that play its sessions: the recorded
// session, a batch of plans with the clean session's digests, and one outcome per session.
// The same on both systems, so that a Windows child under wine answers a Linux validator.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "validate/session.h"
#include "validate/validate.h"

namespace validate {

std::string record_lines(const SessionRecord& record);
SessionRecord parse_record_lines(const std::string& text);

// Plans [begin, end) of `plans`, each with its index; every fail point whole (callback, nth,
// kind, once or onward, position), so that the child needs no recording of its own.
std::string batch_text(const std::vector<SessionPlan>& plans, size_t begin, size_t end,
                       const std::vector<uint64_t>& reference);
struct Batch {
    std::vector<std::pair<size_t, SessionPlan>> plans;
    std::vector<uint64_t> reference;
};
bool parse_batch_text(const std::string& text, Batch& batch, std::string& error);

// "index<TAB>problem<TAB>step<TAB>0|1": one session played.  A line that starts with "+" says
// the child has loaded the module (its start-up is over), one with "!" why the child is about
// to die (a Windows exception, an abort).
struct Outcome {
    size_t index = 0;
    std::string problem;
    std::string step;
    bool absorbed = false;
};
std::string outcome_line(const Outcome& outcome);
bool parse_outcome_line(const std::string& line, Outcome& outcome);

// Text on one line: tabs, returns and newlines become spaces.
std::string one_line(std::string text);

}  // namespace validate
