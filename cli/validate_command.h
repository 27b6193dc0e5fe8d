// `huesift validate`: the validator's front end (the work is in validate/).
#pragma once

#include <string>
#include <vector>

#include "validate/validate.h"

namespace huesift_cli {

// Runs the validation, prints each failed check and the counts on stdout, writes the JSON
// report to `report_path` when given; 0 when every check passed, 1 when one failed.  `seeds`
// are folders or files of the session fuzzer's seeds to replay against the module as well.
// Throws AppError when it cannot run.
int run_validate(validate::Options options, const std::string& report_path,
                 const std::vector<std::string>& seeds = {});

}  // namespace huesift_cli
