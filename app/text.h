// What the parsers of shot values share: digits, quoting, and the line for a bad value.
#pragma once

#include <cctype>
#include <string>

#include "app/errors.h"

namespace huesift_app {

inline bool is_ascii_digit(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

inline std::string single_quoted(const std::string& s) {
    return "'" + s + "'";
}

// Throws the bad-argument AppError "OPTION: 'TEXT' WHY".
[[noreturn]] inline void refuse_value(const std::string& option, const std::string& text,
                                      const std::string& why) {
    bad_argument(option + ": " + single_quoted(text) + " " + why);
}

}  // namespace huesift_app
