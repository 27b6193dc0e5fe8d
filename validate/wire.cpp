// The validator's lines to and from its children (see wire.h).
#include "validate/wire.h"

#include <sstream>

namespace validate {

namespace {

// The space in "no memory" would split it into two words, and parse_point wants exactly five, so
// that kind travels as "nomem" and parse_point turns it back. Other kinds pass unchanged.
std::string kind_word(const std::string& kind) {
    return kind == "no memory" ? "nomem" : kind;
}

bool read_u64(const std::string& text, uint64_t& value) {
    // The digit test has to come before stoull, which would skip leading spaces and take a sign,
    // wrapping "-1" to a huge number. Twenty digits is the length of the largest uint64_t,
    // 18446744073709551615.
    if (text.empty() || text.size() > 20 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    // Twenty digits can still be too large: 99999999999999999999 makes stoull throw, which becomes
    // a plain false with `value` untouched.
    try {
        value = std::stoull(text);
    } catch (...) {
        return false;
    }
    return true;
}

// "callback nth kind once|onward position".
bool parse_point(const std::string& text, FailPoint& p) {
    std::istringstream in(text);
    std::string nth, kind, when, position, rest;
    // A sixth word is refused as firmly as a missing one. `p.callback` may be filled in by then,
    // so a caller must drop `p` on false.
    if (!(in >> p.callback >> nth >> kind >> when >> position) || (in >> rest)) return false;
    uint64_t n = 0, at = 0;
    // `nth` counts from 1 and `position` from 0, hence the zero test on `nth` alone. The upper
    // bounds keep the casts to int32_t below lossless.
    if (!read_u64(nth, n) || !read_u64(position, at) || n == 0 || n > INT32_MAX || at > INT32_MAX) {
        return false;
    }
    if (kind != "error" && kind != "nomem" && kind != "null") return false;
    if (when != "once" && when != "onward") return false;
    p.nth = static_cast<int32_t>(n);
    p.position = static_cast<int32_t>(at);
    p.kind = kind == "nomem" ? "no memory" : kind;
    p.onward = when == "onward";
    return true;
}

}  // namespace

std::string one_line(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\t' || c == '\r') c = ' ';
    }
    return text;
}

// The "p" line is written even when the problem is empty, because parse_record_lines takes its
// presence as the sign that a recording arrived. Callback and step names go out as they are, so
// they must hold no tab or newline.
std::string record_lines(const SessionRecord& r) {
    std::string text = "p\t" + one_line(r.problem) + "\n";
    for (size_t k = 0; k < r.callbacks.size(); ++k) {
        text += "c\t" + r.callbacks[k] + "\t" +
                std::to_string(k < r.call_steps.size() ? r.call_steps[k] : 0) + "\n";
    }
    for (uint64_t d : r.digests) text += "d\t" + std::to_string(d) + "\n";
    for (size_t k = 0; k < r.steps.size(); ++k) {
        // An empty shortfall means the step was done, so a step with no entry gets words instead
        // of passing for done.
        text += "s\t" + r.steps[k] + "\t" +
                one_line(k < r.shortfalls.size() ? r.shortfalls[k] : "not recorded") + "\n";
    }
    return text;
}

// Lines of another shape are skipped, not refused, so stray output among the child's lines does no
// harm.
SessionRecord parse_record_lines(const std::string& text) {
    SessionRecord record;
    bool seen = false;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // An empty problem gives a line of just "p" and a tab, two characters, which must still
        // get through here.
        if (line.size() < 2 || line[1] != '\t') continue;
        const std::string value = line.substr(2);
        uint64_t digest = 0;
        switch (line[0]) {
            case 'p':
                record.problem = value;
                seen = true;
                break;
            case 'c': {
                const size_t tab = value.find('\t');
                uint64_t step = 0;
                // This leaves the switch, not the loop: a bad line adds to neither vector, so
                // `callbacks` and `call_steps` stay matched by index.
                if (tab == std::string::npos || !read_u64(value.substr(tab + 1), step)) break;
                record.callbacks.push_back(value.substr(0, tab));
                record.call_steps.push_back(static_cast<int32_t>(step));
                break;
            }
            case 'd':
                if (read_u64(value, digest)) record.digests.push_back(digest);
                break;
            case 's': {
                const size_t tab = value.find('\t');
                record.steps.push_back(value.substr(0, tab));
                record.shortfalls.push_back(tab == std::string::npos ? "not recorded"
                                                                     : value.substr(tab + 1));
                break;
            }
        }
    }
    if (!seen) record.problem = "record: the child wrote no recording";
    return record;
}

// `end` must not exceed the size of `plans`. Plan 7 with two points becomes "7", a tab, then "foo
// 2 nomem once 12,bar 1 error onward 15"; spaces and commas separate, so a callback name can hold
// neither. The index counts in the whole of `plans`, not from `begin`.
std::string batch_text(const std::vector<SessionPlan>& plans, size_t begin, size_t end,
                       const std::vector<uint64_t>& reference) {
    std::string text = "reference";
    for (uint64_t d : reference) text += " " + std::to_string(d);
    text += "\n";
    for (size_t i = begin; i < end; ++i) {
        text += std::to_string(i) + "\t";
        if (plans[i].points.empty()) text += "clean";
        for (size_t k = 0; k < plans[i].points.size(); ++k) {
            const FailPoint& p = plans[i].points[k];
            text += std::string(k ? "," : "") + p.callback + " " + std::to_string(p.nth) + " " +
                    kind_word(p.kind) + " " + (p.onward ? "onward" : "once") + " " +
                    std::to_string(p.position);
        }
        text += "\n";
    }
    return text;
}

// On false, `batch` keeps what was read before the bad line, so the result must be checked before
// it is used.
bool parse_batch_text(const std::string& text, Batch& batch, std::string& error) {
    batch = Batch{};
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line.rfind("reference", 0) != 0) {
        error = "the batch does not start with the reference line";
        return false;
    }
    // 9 is the length of "reference". Reading by words also drops a trailing return, so this line
    // needs no stripping of its own.
    std::istringstream digests(line.substr(9));
    for (std::string d; digests >> d;) {
        uint64_t value = 0;
        if (!read_u64(d, value)) {
            error = "'" + d + "' is not a digest";
            return false;
        }
        batch.reference.push_back(value);
    }
    // Counting starts at 2 because the reference line was the first; blank lines count too, so the
    // number in an error matches the text.
    for (size_t number = 2; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        const size_t tab = line.find('\t');
        uint64_t index = 0;
        if (tab == std::string::npos || !read_u64(line.substr(0, tab), index)) {
            error = "line " + std::to_string(number) + " is not INDEX<TAB>PLAN";
            return false;
        }
        SessionPlan plan;
        const std::string points = line.substr(tab + 1);
        if (points != "clean") {
            std::istringstream items(points);
            for (std::string item; std::getline(items, item, ',');) {
                FailPoint p;
                if (!parse_point(item, p)) {
                    error = "line " + std::to_string(number) + ": '" + item +
                            "' is not CALLBACK NTH KIND once|onward POSITION";
                    return false;
                }
                plan.points.push_back(p);
            }
        }
        batch.plans.emplace_back(static_cast<size_t>(index), plan);
    }
    return true;
}

std::string outcome_line(const Outcome& o) {
    return std::to_string(o.index) + "\t" + one_line(o.problem) + "\t" + one_line(o.step) + "\t" +
           (o.absorbed ? "1" : "0") + "\n";
}

// `o` is written only once every check has passed. Lines starting with "+" or "!" give false here,
// since their first field is no number.
bool parse_outcome_line(const std::string& text, Outcome& o) {
    std::string line = text;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t t1 = line.find('\t');
    // A missing tab carries npos on to `t3`, so the one test below covers all three.
    const size_t t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
    const size_t t3 = t2 == std::string::npos ? t2 : line.find('\t', t2 + 1);
    uint64_t index = 0;
    if (t3 == std::string::npos || !read_u64(line.substr(0, t1), index)) return false;
    const std::string absorbed = line.substr(t3 + 1);
    if (absorbed != "0" && absorbed != "1") return false;
    o.index = static_cast<size_t>(index);
    // With "5", "hang", "pick" and "0" joined by tabs, the tabs sit at 1, 6 and 11: the problem is
    // 4 characters from 2, the step 4 from 7.
    o.problem = line.substr(t1 + 1, t2 - t1 - 1);
    o.step = line.substr(t2 + 1, t3 - t2 - 1);
    o.absorbed = absorbed == "1";
    return true;
}

}  // namespace validate
