// A still's run report: the files written, the frame, the final parameter values, every
// command with its result, out flags and message, the eyedropper actions and the streams.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "app/still_run.h"

namespace huesift_app {

// The run report: files written, the final parameter values, every command with its result,
// out flags and message, the eyedropper actions and the streams.
std::string report_json(const KeyResult& result,
                        const std::vector<std::pair<std::string, std::string>>& files);

}  // namespace huesift_app
