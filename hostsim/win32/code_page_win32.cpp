// Code page 932 on Windows, through the system's own converter.  As on Linux, each invalid or
// truncated sequence becomes one U+FFFD and decoding goes on after its first byte.
#include <windows.h>

#include "hostsim/hostsim.h"
#include "hostsim/utf8.h"

namespace hostsim {

namespace {

constexpr UINT CODE_PAGE_JAPANESE = 932;

// The one UTF-16 unit that `size` bytes decode to, or 0 when they are not one valid character.
wchar_t decode_one(const char* bytes, int size) {
    wchar_t out[2] = {0, 0};
    const int n =
        MultiByteToWideChar(CODE_PAGE_JAPANESE, MB_ERR_INVALID_CHARS, bytes, size, out, 2);
    return n == 1 ? out[0] : 0;
}

}  // namespace

std::string cp932_to_utf8(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            out += static_cast<char>(byte);
            ++i;
            continue;
        }
        wchar_t ch = 0;
        size_t used = 1;
        if (IsDBCSLeadByteEx(CODE_PAGE_JAPANESE, byte) && i + 1 < text.size()) {
            ch = decode_one(text.data() + i, 2);
            used = 2;
        } else if (!IsDBCSLeadByteEx(CODE_PAGE_JAPANESE, byte)) {
            ch = decode_one(text.data() + i, 1);
        }
        if (ch == 0) {
            append_utf8(out, 0xFFFD);
            ++i;
        } else {
            append_utf8(out, ch);
            i += used;
        }
    }
    return out;
}

}  // namespace hostsim
