// A small streaming JSON writer for the run report: objects and arrays nest, commas and
// indentation come by themselves, text is escaped (UTF-8 passes through).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace huesift_app {

class JsonWriter {
  public:
    JsonWriter& begin_object() { return open('{'); }
    JsonWriter& end_object() { return close('}'); }
    JsonWriter& begin_array() { return open('['); }
    JsonWriter& end_array() { return close(']'); }
    // The key of the next value inside an object.
    JsonWriter& key(const std::string& name) {
        separate();
        write_string(name);
        text_ += ": ";
        after_key_ = true;
        return *this;
    }
    JsonWriter& value(const std::string& s) {
        separate();
        write_string(s);
        return *this;
    }
    JsonWriter& value(const char* s) { return value(std::string(s)); }
    JsonWriter& value(int64_t n) {
        separate();
        text_ += std::to_string(n);
        return *this;
    }
    JsonWriter& value(int32_t n) { return value(int64_t(n)); }
    // Whole numbers print as such; others with the digits that read back exactly. JSON has
    // no infinities or NaN: those become null.
    JsonWriter& value(double d) {
        if (!std::isfinite(d)) return null();
        if (d == std::floor(d) && std::fabs(d) < 1e15) return value(static_cast<int64_t>(d));
        separate();
        char text[32];
        std::snprintf(text, sizeof text, "%.17g", d);
        text_ += text;
        return *this;
    }
    JsonWriter& value(bool b) {
        separate();
        text_ += b ? "true" : "false";
        return *this;
    }
    JsonWriter& null() {
        separate();
        text_ += "null";
        return *this;
    }
    // Shorthand for key(name).value(v).
    template <typename T>
    JsonWriter& field(const std::string& name, const T& v) {
        return key(name).value(v);
    }
    const std::string& text() const { return text_; }

  private:
    JsonWriter& open(char c) {
        separate();
        text_ += c;
        counts_.push_back(0);
        return *this;
    }
    JsonWriter& close(char c) {
        bool empty = counts_.back() == 0;
        counts_.pop_back();
        if (!empty) newline();
        text_ += c;
        if (counts_.empty()) text_ += '\n';
        return *this;
    }
    void newline() {
        text_ += '\n';
        text_.append(counts_.size() * 2, ' ');
    }
    // Every value but one right after its key starts a new element of its container.
    void separate() {
        if (after_key_) {
            after_key_ = false;
            return;
        }
        if (counts_.empty()) return;
        if (counts_.back()++ > 0) text_ += ',';
        newline();
    }
    // Length of the well-formed UTF-8 sequence at s[i], or 0.
    static size_t utf8_length(const std::string& s, size_t i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n = c >= 0xc2 && c <= 0xdf   ? 2
                   : c >= 0xe0 && c <= 0xef ? 3
                   : c >= 0xf0 && c <= 0xf4 ? 4
                                            : 0;
        if (n == 0 || i + n > s.size()) return 0;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return 0;
        return n;
    }
    // Escapes what JSON requires; a byte that is not part of well-formed UTF-8 (a module may
    // leave any bytes in its message buffer) becomes U+FFFD.
    void write_string(const std::string& s) {
        static const char* HEX = "0123456789abcdef";
        text_ += '"';
        for (size_t i = 0; i < s.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(s[i]);
            switch (c) {
                case '"':
                    text_ += "\\\"";
                    break;
                case '\\':
                    text_ += "\\\\";
                    break;
                case '\n':
                    text_ += "\\n";
                    break;
                case '\r':
                    text_ += "\\r";
                    break;
                case '\t':
                    text_ += "\\t";
                    break;
                default:
                    if (c < 0x20) {
                        text_ += "\\u00";
                        text_ += HEX[c >> 4];
                        text_ += HEX[c & 15];
                    } else if (c < 0x80) {
                        text_ += static_cast<char>(c);
                    } else if (size_t n = utf8_length(s, i)) {
                        text_.append(s, i, n);
                        i += n - 1;
                    } else {
                        text_ += "\xef\xbf\xbd";
                    }
            }
        }
        text_ += '"';
    }

    std::string text_;
    std::vector<int> counts_;
    bool after_key_ = false;
};

}  // namespace huesift_app
