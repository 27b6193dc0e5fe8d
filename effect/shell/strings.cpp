// The compiled-in English texts and the reading of texts from the loaded string table.
#include <cstring>

#include "shell/shell.h"

namespace huesift {

namespace {

// Each text is its key, "=", then the default.  The host shows "#{cr}" as a line break and
// "#{copy}" as the copyright sign.
constexpr StringEntry DEFAULT_ENTRIES[TEXT_COUNT + 1] = {
    {"$$$/KQ/Huesift/LStr/0000=Huesift %ld.%ld#{cr}Colour-range keyer#{cr}#{copy} 2026 the "
     "Huesift developers",
     0, 0, 0},
    {"$$$/KQ/Huesift/LStr/0001=Preview", 0, 0, 0},
    {"$$$/KQ/Huesift/LStr/0002=Fuzziness", 0, 0, 0},
    {"$$$/KQ/Huesift/LStr/0003=Color Space", 0, 0, 0},
    {"$$$/KQ/Huesift/LStr/0004=Min (L, Y, R)", 0, 0, 0},
    {"$$$/KQ/Huesift/LStr/0005=Max (L, Y, R)", 0, 0, 0},
    {"$$$/KQ/Huesift/LStr/0006=Min (a, U, G)", 0, 0, 0},
    {"$$$/KQ/Huesift/LStr/0007=Max (a, U, G)", 0, 0, 0},
    {"$$$/KQ/Huesift/LStr/0008=Min (b, V, B)", 0, 0, 0},
    {"$$$/KQ/Huesift/LStr/0009=Max (b, V, B)", 0, 0, 0},
    {"$$$/KQ/Huesift/LStr/0010=Lab|YUV|RGB", 0, 0, 0},
    {"$$$/KQ/Huesift/LStr/0011=Not enough memory to execute Huesift.", 0, 0, 0},
    {nullptr, -1, -1, 0},  // ends the array
};

// The default text of `index` without its key.
const char* default_text(int32_t index) {
    if (index < 0 || index >= TEXT_COUNT) return "";
    const char* text = DEFAULT_ENTRIES[index].text;
    const char* equals = std::strchr(text, '=');
    return equals != nullptr ? equals + 1 : text;
}

// True when `format` is safe to hand to format_text with `arg_count` int32 arguments: it asks
// for at most that many, only as "%d" or "%ld", and what it prints fits the message buffer.
// A value of 1 or 13 never prints longer than its "%ld", so the format's own length bounds
// the output.
bool is_safe_format(const char* format, int arg_count) {
    if (std::strlen(format) >= HOST_MESSAGE_SIZE) return false;
    int used = 0;
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') continue;
        ++p;
        if (*p == '%') continue;
        if (*p == 'l') ++p;
        if (*p != 'd' || ++used > arg_count) return false;
    }
    return true;
}

}  // namespace

extern const StringTableDescriptor default_string_table = {"FX", TEXT_COUNT + 1, DEFAULT_ENTRIES,
                                                           0};

const char* get_text(HostInput* input, int32_t index) {
    const Handle handle = input->global_handle;
    if (handle == nullptr || *handle == nullptr) return default_text(index);
    const GlobalState* global = reinterpret_cast<const GlobalState*>(*handle);
    const char* text = input->get_string(global->string_table, index, 0, 0);
    return text != nullptr ? text : default_text(index);
}

const char* get_format_text(HostInput* input, int32_t index, int arg_count) {
    const char* text = get_text(input, index);
    return is_safe_format(text, arg_count) ? text : default_text(index);
}

}  // namespace huesift
