// One script of the session every front end drives, run in order in one session and written as
// results: the scenario set's renders, drags and picks (tests/win32/scenario_tables.h) through
// the session's own calls, with drags a step at a time, keyframes and their write-back, a
// screen colour picked, a frame larger than the preview's box, a lower resolution, progress and
// a cancel, the errors the session answers with, and every record the session keeps (its
// calls, UI events, actions and warnings, and the host's contract faults). Run on a session in
// this process and on one through the bridge, the results must be the same.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "session/session.h"

namespace session_script {

// Each result under "STEP.what"; images as their size and hex bytes.
typedef std::map<std::string, std::string> Results;

// The steps, in the order they run.
const std::vector<std::string>& step_names();

// Opens a session with `options` and runs every step in it. What the session answers, its
// errors included, is a result; a session that cannot be opened throws its error.
Results run_script(const huesift_session::SessionOptions& options);

// The results of one step.
Results step_results(const Results& all, const std::string& step);

// Where two values first differ, for a readable failure.
std::string first_difference(const std::string& expected, const std::string& actual);

}  // namespace session_script
