// A small streaming JSON writer for the run report: objects and arrays nest, commas and
// indentation come by themselves, text is escaped (UTF-8 passes through).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace huesift_cli {

// Builds indented JSON text in memory through chained calls. Keys, scalar values and opening
// brackets go through separate(), which uses the element count of the innermost open container to
// place commas and line breaks. A key sets a flag that keeps its value on the same line. The
// caller keeps the sequence valid: every end needs its matching begin, and a key must be followed
// by a value.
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
    // Without this overload a string literal would pick value(bool), because pointer to bool is a
    // built-in conversion and std::string is not.
    JsonWriter& value(const char* s) { return value(std::string(s)); }
    JsonWriter& value(int64_t n) {
        separate();
        text_ += std::to_string(n);
        return *this;
    }
    // An int32_t converts equally well to int64_t and to bool, so such a call would be ambiguous
    // without this.
    JsonWriter& value(int32_t n) { return value(int64_t(n)); }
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
        // Emptiness is read before the pop and the line break is written after it, so the closing
        // bracket is indented like the line that opened it. An empty container stays together as
        // {} or [].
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
        // The test sees the count before the increment, so the first element gets no comma.
        if (counts_.back()++ > 0) text_ += ',';
        newline();
    }
    void write_string(const std::string& s) {
        static const char* HEX = "0123456789abcdef";
        text_ += '"';
        for (unsigned char c : s) {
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
                    } else {
                        text_ += static_cast<char>(c);
                    }
            }
        }
        text_ += '"';
    }

    std::string text_;
    std::vector<int> counts_;
    bool after_key_ = false;
};

}  // namespace huesift_cli
