// UTF-8 encoding of decoded code-page characters, shared by the code-page decoders.
#pragma once

#include <cstdint>
#include <string>

namespace hostsim {

// Appends one character of the Basic Multilingual Plane, which is all the code pages hold.
inline void append_utf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | code >> 6);
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | code >> 12);
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

}  // namespace hostsim
