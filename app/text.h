// Small text helpers every part of the program shares: case, one-line messages, digits, and
// the line for a bad value.
#pragma once

#include <cctype>
#include <string>

#include "app/errors.h"

namespace huesift_app {

// `text` with its ASCII letters in lower case; other bytes as they are.
inline std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The text on one line: a message is printed as one line whatever the library gave it.
inline std::string one_line(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    return text;
}

inline bool is_ascii_digit(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// Throws the bad-argument AppError "OPTION: 'TEXT' WHY".
[[noreturn]] inline void refuse_value(const std::string& option, const std::string& text,
                                      const std::string& why) {
    bad_argument(option + ": " + in_quotes(text) + " " + why);
}

}  // namespace huesift_app
