// The one way the program reports a problem: a single line naming it, then a non-zero exit.
#pragma once

#include <stdexcept>
#include <string>

namespace huesift_cli {

// Exit codes: 1 for a failed run, 2 for bad arguments, 130 for a cancelled render.
enum { EXIT_RUN_FAILED = 1, EXIT_BAD_ARGUMENTS = 2, EXIT_CANCELLED = 130 };

struct CliError : std::runtime_error {
    int exit_code;
    CliError(const std::string& message, int code = EXIT_RUN_FAILED)
        : std::runtime_error(message), exit_code(code) {}
};

// Throws a CliError for a bad command-line value.
[[noreturn]] inline void bad_argument(const std::string& message) {
    throw CliError(message, EXIT_BAD_ARGUMENTS);
}

}  // namespace huesift_cli
