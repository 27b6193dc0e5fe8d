// `huesift validate`: the validator's front end (the work is in validate/).
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "validate/validate.h"

namespace huesift_cli {

struct ValidateCommand {
    CLI::App* command = nullptr;
    validate::Options options;
    std::string report;
    std::vector<std::string> seeds;
};

void add_validate_command(CLI::App& program, ValidateCommand& check);
// The validation of the module named, or of the one beside the program.
int run_validate_command(ValidateCommand& check);

// Runs the validation, prints each failed check and the counts on stdout, writes the JSON
// report to `report_path` when given; 0 when every check passed, 1 when one failed.  `seeds`
// are folders or files of the session fuzzer's seeds to replay against the module as well.
// Throws AppError when it cannot run.
int run_validate(validate::Options options, const std::string& report_path,
                 const std::vector<std::string>& seeds = {});

}  // namespace huesift_cli
