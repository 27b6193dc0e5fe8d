#include "validate_command.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "cli_error.h"

namespace huesift_cli {

int run_validate(const validate::Options& options, const std::string& report_path) {
    if (options.level < validate::LEVEL_MIN || options.level > validate::LEVEL_MAX) {
        bad_argument("--level: " + std::to_string(options.level) + " is not a level (1 to 5)");
    }
    validate::Summary summary = validate::run_validation(options, &std::cerr);
    if (!summary.error.empty()) throw CliError("validate: " + summary.error);
    const std::string text = validate::summary_text(summary);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    if (!report_path.empty()) {
        // Written beside its place and renamed into it: a report is whole or not there.
        const std::string partial = report_path + ".partial";
        {
            std::ofstream out(partial, std::ios::binary | std::ios::trunc);
            out << validate::report_json(summary);
            out.close();
            if (!out) {
                std::error_code ignored;
                std::filesystem::remove(partial, ignored);
                throw CliError("cannot write the report " + in_quotes(report_path));
            }
        }
        std::error_code error;
        std::filesystem::rename(partial, report_path, error);
        if (error) {
            std::filesystem::remove(partial, error);
            throw CliError("cannot write the report " + in_quotes(report_path));
        }
    }
    return summary.failures.empty() ? 0 : EXIT_RUN_FAILED;
}

}  // namespace huesift_cli
