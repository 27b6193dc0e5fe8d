// The string tables the host loads for a module: its localised LSTR resource when there is a
// sound one in the host's language, else the descriptor's compiled-in texts.
#include <cstring>
#include <string_view>

#include "hostsim/call_opening.h"

namespace hostsim {

namespace {

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    size_t at = 0;
    // The search resumes after the inserted text, so a replacement is never scanned again and
    // cannot loop even if it contains `from`. `from` must not be empty, because an empty pattern
    // matches at every position and the loop would not end.
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
    return text;
}

// Line breaks of a localised text, CR or CR LF, as the host shows them.
std::string normalise_breaks(const std::string& text) {
    // The CR LF pair goes first. With lone CRs replaced first, "\r\n" would become two line
    // breaks.
    return replace_all(replace_all(text, "\r\n", "\n"), "\r", "\n");
}

bool parse_localised(const Resource& r, std::vector<std::string>& texts, std::string& error) {
    const std::vector<uint8_t>& d = r.data;
    if (d.size() < 4) {
        error = "too short for its count";
        return false;
    }
    // The count is big-endian: the bytes 00 00 01 02 give 258.
    uint32_t count = static_cast<uint32_t>(d[0]) << 24 | static_cast<uint32_t>(d[1]) << 16 |
                     static_cast<uint32_t>(d[2]) << 8 | d[3];
    // Every text takes at least its NUL byte, so a count above the remaining bytes cannot be true.
    // The size check above keeps the subtraction from wrapping.
    if (count > d.size() - 4) {
        error = "declares " + std::to_string(count) + " texts, more than fit";
        return false;
    }
    size_t at = 4;
    for (uint32_t i = 0; i < count; ++i) {
        const char* start = reinterpret_cast<const char*>(d.data() + at);
        // strnlen stops at the end of the data, so n equal to the remainder means no NUL was
        // found. That also catches running out of data, where both are 0.
        size_t n = strnlen(start, d.size() - at);
        if (n == d.size() - at) {
            error = "text " + std::to_string(i) + " is not NUL-terminated";
            return false;
        }
        std::string_view raw(start, n);
        std::string decoded =
            code_page_for(r.language) == 932 ? cp932_to_utf8(raw) : cp1252_to_utf8(raw);
        texts.push_back(normalise_breaks(decoded));
        at += n + 1;
    }
    return true;
}

}  // namespace

std::unique_ptr<StringTable> build_string_table(Host::State& state,
                                                const StringTableDescriptor* descriptor,
                                                int32_t id) {
    auto table = std::make_unique<StringTable>();
    for (const Resource& r : state.module->resources) {
        if (r.type != RESOURCE_LSTR || r.id != id || r.language != state.config.language) {
            continue;
        }
        std::string error;
        if (parse_localised(r, table->texts, error)) {
            table->localised = true;
            return table;
        }
        state.misbehaving(Misbehaviour::bad_argument,
                          "string table LSTR " + std::to_string(id) + " (language " +
                              std::to_string(r.language) + ") is malformed: " + error +
                              "; using the compiled-in texts");
        // Texts parsed before the error are already in the table; left there, they would shift the
        // index of every compiled-in text.
        table->texts.clear();
        break;
    }
    if (descriptor == nullptr || descriptor->entries == nullptr || descriptor->count < 0 ||
        descriptor->count > 4096) {
        return nullptr;
    }
    for (int32_t i = 0; i < descriptor->count; ++i) {
        const char* text = descriptor->entries[i].text;
        if (text == nullptr) break;  // the terminating entry
        std::string entry(text, strnlen(text, TEXT_LIMIT));
        // Only the first '=' separates: "a=b=c" gives "b=c", and an entry without one is used
        // whole.
        size_t equals = entry.find('=');
        std::string value = equals == std::string::npos ? entry : entry.substr(equals + 1);
        value = replace_all(replace_all(value, "#{cr}", "\n"), "#{copy}", "\xC2\xA9");
        table->texts.push_back(std::move(value));
    }
    return table;
}

}  // namespace hostsim
