// The one way the program reports a problem: a single line naming it, then a non-zero exit.
#pragma once

#include <cctype>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

namespace huesift_app {

// Exit codes: 1 for a failed run, 2 for bad arguments, 130 and 143 for a run cancelled by
// SIGINT (Ctrl-C) and SIGTERM (128 plus the signal, as a shell reports a process it stopped).
enum {
    EXIT_RUN_FAILED = 1,
    EXIT_BAD_ARGUMENTS = 2,
    EXIT_CANCELLED = 130,
    EXIT_TERMINATED = 143,
};

struct AppError : std::runtime_error {
    int exit_code;
    AppError(const std::string& message, int code = EXIT_RUN_FAILED)
        : std::runtime_error(message), exit_code(code) {}
};

// Throws an AppError for a bad command-line value.
[[noreturn]] inline void bad_argument(const std::string& message) {
    throw AppError(message, EXIT_BAD_ARGUMENTS);
}

// The system's text for an errno value, starting lower case to sit inside a sentence
// ("no space left on device").
inline std::string errno_text(int err) {
    std::string text = std::strerror(err);
    if (!text.empty())
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

inline std::string in_quotes(const std::string& path) {
    return "'" + path + "'";
}

// The program's one line for a problem on stderr, "huesift: MESSAGE", whatever the message's
// line breaks.
inline void print_error(const std::string& message) {
    std::string line = message;
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    std::fprintf(stderr, "huesift: %s\n", line.c_str());
}

}  // namespace huesift_app
