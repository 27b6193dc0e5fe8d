// Small text helpers the program's parts share.
#pragma once

#include <cctype>
#include <string>

namespace huesift_cli {

// `s` with its ASCII letters in lower case; other bytes as they are.
inline std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace huesift_cli
