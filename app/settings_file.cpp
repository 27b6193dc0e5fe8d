/*
 * Turns a settings record into JSON text and back, and places its keyframes on a shot's clock.
 * Reading goes from file bytes to a strict parse, then through Reader, which checks each piece's
 * form before copying it into the record. The version has to be settled before the parameters are
 * read, since it decides whether keyframes count frames or seconds. Writing checks the names and
 * their uniqueness first, then builds ordered JSON so the keys keep their order.
 * keyframes_on_clock is a later step, for when the shot's rate and first frame are known.
 */
#include "app/settings_file.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "app/errors.h"
#include "app/json_files.h"
#include "app/text.h"
#include "app/values.h"

namespace huesift_app {
namespace {

using json = nlohmann::json;

// The one parameter whose value may be a name in the file. In a SettingsRecord it is a number like
// the others, so the translation happens only in value_json and Reader::parameter_value.
constexpr const char* COLOR_SPACE = "color_space";

// Where a parameter stands in param_names(); -1 for a name the program does not know.
int parameter_rank(const std::string& name) {
    // The rank does two jobs: a negative one refuses a name in both directions, and the others
    // give the order in which settings_to_json writes parameters.
    const auto& names = param_names();
    for (size_t i = 0; i < names.size(); ++i)
        if (name == names[i].name) return static_cast<int>(i);
    return -1;
}

std::string known_names() {
    std::string s;
    // The separator goes before a name, and only once the text holds something, so there is none
    // at either end.
    for (const ParamName& p : param_names()) s += (s.empty() ? "" : ", ") + std::string(p.name);
    return s;
}

// ---- Writing ------------------------------------------------------------------------------

[[noreturn]] void cannot_save(const std::string& why) {
    // A plain AppError, unlike Reader::fail, which goes through bad_argument: here the record is
    // at fault, not a file the user gave.
    throw AppError("cannot save the settings: " + why);
}

// Only exactly 1, 2 or 3 becomes a colour space name, so the cast loses nothing. A color_space of
// 2.5, say, is written as a number, which parameter_value also accepts, so it still reads back.
ordered_json value_json(const std::string& name, double v, const std::string& what) {
    // JSON has no numeral for NaN or infinity, so such a value has to be refused before it reaches
    // the text.
    if (!std::isfinite(v)) cannot_save(what + " is not a finite number");
    if (name == COLOR_SPACE && (v == 1 || v == 2 || v == 3))
        return space_name(static_cast<int32_t>(v));
    return number_json(v);
}

namespace hf = huesift_finish;

// The check of value_json without the colour space names, for finishing fields, which are plain
// numbers.
ordered_json finite_json(double v, const std::string& what) {
    if (!std::isfinite(v)) cannot_save(what + " is not a finite number");
    return number_json(v);
}

// Every section is written, neutral or not, so the text does not depend on the defaults used when
// reading. Shape keys keep the order they are stored in; they are not sorted as parameter
// keyframes are.
ordered_json finishing_json(const hf::FinishSettings& f) {
    ordered_json shapes = ordered_json::array();
    for (size_t i = 0; i < f.shapes.size(); ++i) {
        const hf::Shape& shape = f.shapes[i];
        const std::string what = "finishing.shapes[" + std::to_string(i) + "]";
        ordered_json keys = ordered_json::array();
        for (const hf::ShapeKey& k : shape.keys) {
            if (!std::isfinite(k.time)) cannot_save(what + " has a key frame that is not finite");
            ordered_json points = ordered_json::array();
            // Two numbers in braces become a JSON list [x, y]. The library would make an object of
            // a braced list only if its elements were pairs led by a string, as in the sections
            // below.
            for (const hf::ShapePoint& p : k.points)
                points.push_back({finite_json(p.x, what), finite_json(p.y, what)});
            ordered_json key = ordered_json::object();
            key["frame"] = number_json(k.time);
            key["points"] = std::move(points);
            keys.push_back(std::move(key));
        }
        ordered_json entry = ordered_json::object();
        // Both this test and the next have two outcomes: whatever is not garbage is written as
        // holdout, and whatever is not a polygon as rectangle. A further role or kind needs its
        // own text here and in Reader::shape.
        entry["role"] = shape.role == hf::ShapeRole::garbage ? "garbage" : "holdout";
        entry["kind"] = shape.kind == hf::ShapeKind::polygon ? "polygon" : "rectangle";
        entry["feather"] = finite_json(shape.feather, what + ".feather");
        entry["keys"] = std::move(keys);
        shapes.push_back(std::move(entry));
    }
    ordered_json out = ordered_json::object();
    out["shapes"] = std::move(shapes);
    // The library turns a braced list of pairs, each led by a string, into an object. Each field
    // goes through finite_json with its full path, so a refusal names the exact field.
    out["levels"] = {{"black", finite_json(f.levels.black, "finishing.levels.black")},
                     {"white", finite_json(f.levels.white, "finishing.levels.white")},
                     {"gamma", finite_json(f.levels.gamma, "finishing.levels.gamma")}};
    out["choke"] = {{"amount", finite_json(f.choke.amount, "finishing.choke.amount")}};
    out["soften"] = {{"radius", finite_json(f.soften.radius, "finishing.soften.radius")}};
    ordered_json screen = ordered_json::array();
    for (double c : f.despill.screen) screen.push_back(finite_json(c, "finishing.despill.screen"));
    out["despill"] = {
        {"amount", finite_json(f.despill.amount, "finishing.despill.amount")},
        {"limit", f.despill.limit == hf::DespillLimit::average ? "average" : "larger"},
        {"screen", std::move(screen)}};
    return out;
}

// ---- Reading ------------------------------------------------------------------------------

// Where a value lies in the file, for messages: "parameters.min1.value"; "" for the top.
std::string place(const std::string& where) {
    return where.empty() ? "the file" : where;
}
// Builds the dotted path a message shows: "finishing" and "levels" give "finishing.levels", while
// a top-level key such as "fps" stands alone, without a leading dot.
std::string inside(const std::string& where, const std::string& key) {
    return where.empty() ? key : where + "." + key;
}

// The checks that take parsed JSON apart. Each method either returns a value of the right form or
// leaves through fail(), so callers need no error path. The `where` passed along is only text for
// messages and never steers the reading.
struct Reader {
    std::string source;
    // The unit keyframes() expects. It must be set from the file's version before any parameter is
    // read, or a version 1 file's "time" keys would be refused as unknown.
    KeyframeTimes times = KeyframeTimes::frames_from_start;

    // Being noreturn matters to the callers: after a failed test they go on to use the iterator or
    // value without an else branch.
    [[noreturn]] void fail(const std::string& why) const {
        bad_argument("settings " + in_quotes(source) + ": " + why);
    }

    // Refuses keys of `object` other than `allowed`.
    void only_keys(const json& object, const std::string& where,
                   std::initializer_list<const char*> allowed) const {
        // Refusing unknown keys keeps a misspelt optional key, such as "keyframe" for "keyframes",
        // from being dropped unnoticed. Callers check first that they hold an object, because
        // items() on a list would give its indices as keys.
        for (const auto& item : object.items()) {
            bool known = false;
            for (const char* a : allowed) known = known || item.key() == a;
            if (!known) fail(place(where) + " has the unknown key " + in_quotes(item.key()));
        }
    }

    // The reference points into the parsed document, so it is good only while the caller's root
    // lives. object_at and text_at build on this and add the type check.
    const json& member(const json& object, const std::string& where, const char* key) const {
        auto it = object.find(key);
        if (it == object.end()) fail(place(where) + " has no " + in_quotes(key));
        return *it;
    }

    const json& object_at(const json& parent, const std::string& where, const char* key) const {
        const json& v = member(parent, where, key);
        if (!v.is_object()) fail(inside(where, key) + " is not an object");
        return v;
    }

    std::string text_at(const json& parent, const std::string& where, const char* key) const {
        const json& v = member(parent, where, key);
        if (!v.is_string()) fail(inside(where, key) + " is not text");
        return v.get<std::string>();
    }

    // Text, booleans and null are refused, not converted: "30" in quotes is not a number here.
    // Whole numbers become doubles, so one beyond 2^53 may be rounded.
    double finite(const json& v, const std::string& where) const {
        if (!v.is_number()) fail(where + " is " + v.dump() + ", not a number");
        const double d = v.get<double>();
        if (!std::isfinite(d)) fail(where + " is " + v.dump() + ", not a finite number");
        return d;
    }

    double parameter_value(const std::string& name, const json& v, const std::string& where) const {
        if (name == COLOR_SPACE && v.is_string()) {
            // Case is ignored, so "LAB" reads as "lab" and gives 1. Names are compared with
            // space_name(), which value_json also writes with, so the two directions cannot drift
            // apart.
            const std::string s = lower(v.get<std::string>());
            for (int32_t space = 1; space <= 3; ++space)
                if (s == space_name(space)) return space;
            fail(where + " is " + v.dump() + ", not a colour space (lab, yuv or rgb)");
        }
        // Numbers take this path for color_space too, with no check that they are 1, 2 or 3: this
        // reader looks at form, not at the module's ranges.
        return finite(v, where);
    }

    // A rate as the file gives it: "30000/1001", "24", or a number.
    FrameRate rate(const json& v, const std::string& where) const {
        // A number is turned back into its JSON text, so 24 and "24" go through the same parser.
        // Other types also get text here, which the next line needs for its message.
        const std::string text = v.is_string() ? v.get<std::string>() : v.dump();
        if (!v.is_string() && !v.is_number()) fail(where + " is " + text + ", not a frame rate");
        // The parser's error knows the field but not the file, so it is raised again through
        // fail(), which puts the source's name in front.
        try {
            return parse_fps(where, text);
        } catch (const AppError& e) {
            fail(e.what());
        }
    }

    std::vector<SettingsKeyframe> keyframes(const std::string& name, const json& list,
                                            const std::string& where) const {
        const bool seconds = times == KeyframeTimes::seconds;
        // The key name follows the version, and only_keys below then enforces it: a version 2
        // keyframe with "time" is refused as having an unknown key, and so is a version 1 keyframe
        // with "frame".
        const char* const at_key = seconds ? "time" : "frame";
        const std::string shape = std::string("{\"") + at_key + "\", \"value\"}";
        if (!list.is_array()) fail(where + " is not a list of " + shape);
        std::vector<SettingsKeyframe> keys;
        for (size_t i = 0; i < list.size(); ++i) {
            const std::string at = where + "[" + std::to_string(i) + "]";
            const json& k = list[i];
            if (!k.is_object()) fail(at + " is not a keyframe " + shape);
            only_keys(k, at, {at_key, "value"});
            SettingsKeyframe key;
            key.time = finite(member(k, at, at_key), at + "." + at_key);
            // Only seconds have a lower bound; a frame below 0 lies before the shot's first frame
            // and is accepted. Reading k["time"] is sound because member() has just found it, and
            // the constant form of [] must not be used on an absent key.
            if (seconds && key.time < 0) fail(at + ".time is " + k["time"].dump() + ", before 0");
            key.value = parameter_value(name, member(k, at, "value"), at + ".value");
            keys.push_back(key);
        }
        // The file may list keyframes in any order. Sorting first puts equal times next to each
        // other, so comparing neighbours is enough to find repeats: 36, 0, 36 becomes 0, 36, 36
        // and is refused.
        std::stable_sort(
            keys.begin(), keys.end(),
            [](const SettingsKeyframe& a, const SettingsKeyframe& b) { return a.time < b.time; });
        for (size_t i = 1; i < keys.size(); ++i)
            if (keys[i].time == keys[i - 1].time)
                fail(where + " has two keyframes at " +
                     (seconds ? number_json(keys[i].time).dump() + " s"
                              : "frame " + number_json(keys[i].time).dump()));
        return keys;
    }

    // One of `names` (the text of `choices` in order), as its place among them.
    size_t choice(const json& parent, const std::string& where, const char* key,
                  std::initializer_list<const char*> names) const {
        const json& v = member(parent, where, key);
        // The counter is both the result and the test for a separator. The first name is added
        // bare and later ones after " or ", so a value that matches nothing is answered with, for
        // example, "garbage or holdout". A value that is not text matches none and ends the same
        // way.
        size_t i = 0;
        std::string list;
        for (const char* n : names) {
            if (v.is_string() && v.get<std::string>() == n) return i;
            list += (i++ ? " or " : "") + std::string(n);
        }
        fail(inside(where, key) + " is " + v.dump() + ", not " + list);
    }

    // A number of an object whose every key is optional, or `fallback`.
    double optional_number(const json& object, const std::string& where, const char* key,
                           double fallback) const {
        // Only an absent key gives the fallback. A key that is present with null goes to finite()
        // and is refused.
        auto it = object.find(key);
        return it == object.end() ? fallback : finite(*it, inside(where, key));
    }

    // Null means the key is absent; a key holding something other than an object is refused. The
    // pointer looks into `parent` and lives no longer than it does.
    const json* optional_object(const json& parent, const std::string& where,
                                const char* key) const {
        auto it = parent.find(key);
        if (it == parent.end()) return nullptr;
        if (!it->is_object()) fail(inside(where, key) + " is not an object");
        return &*it;
    }

    hf::ShapePoint point(const json& v, const std::string& where) const {
        if (!v.is_array() || v.size() != 2)
            fail(where + " is " + v.dump() + ", not a point [x, y]");
        return {finite(v[0], where + "[0]"), finite(v[1], where + "[1]")};
    }

    hf::Shape shape(const json& v, const std::string& where) const {
        if (!v.is_object()) fail(where + " is not a shape {\"role\", \"kind\", \"keys\"}");
        only_keys(v, where, {"role", "kind", "feather", "keys"});
        hf::Shape shape;
        // The comparison with 0 relies on the order of the names in the braces, so the first name
        // must stay the one paired with the first enum value. The same holds for "kind" below and
        // for despill's "limit".
        shape.role = choice(v, where, "role", {"garbage", "holdout"}) == 0 ? hf::ShapeRole::garbage
                                                                           : hf::ShapeRole::holdout;
        shape.kind = choice(v, where, "kind", {"polygon", "rectangle"}) == 0
                         ? hf::ShapeKind::polygon
                         : hf::ShapeKind::rectangle;
        shape.feather = optional_number(v, where, "feather", 0);
        const json& keys = member(v, where, "keys");
        if (!keys.is_array()) fail(where + ".keys is not a list of {\"frame\", \"points\"}");
        // Only the form of keys and points is checked here. Empty lists pass, and keys keep the
        // file's order; finishing() hands the finished settings to hf::check_settings for the
        // stages' own rules.
        for (size_t k = 0; k < keys.size(); ++k) {
            const std::string at = where + ".keys[" + std::to_string(k) + "]";
            if (!keys[k].is_object()) fail(at + " is not a key {\"frame\", \"points\"}");
            only_keys(keys[k], at, {"frame", "points"});
            hf::ShapeKey key;
            key.time = finite(member(keys[k], at, "frame"), at + ".frame");
            const json& points = member(keys[k], at, "points");
            if (!points.is_array()) fail(at + ".points is not a list of points [x, y]");
            for (size_t i = 0; i < points.size(); ++i)
                key.points.push_back(point(points[i], at + ".points[" + std::to_string(i) + "]"));
            shape.keys.push_back(std::move(key));
        }
        return shape;
    }

    // The "finishing" object: every section and field may be left out for its neutral
    // setting; the ranges are the stages' own.
    hf::FinishSettings finishing(const json& v) const {
        const std::string where = "finishing";
        only_keys(v, where, {"shapes", "levels", "choke", "soften", "despill"});
        // A section missing from the file leaves this object's own defaults in place. Within a
        // section that is present, missing numbers take the fallbacks given below, such as white 1
        // and gamma 1, so those must agree with the defaults.
        hf::FinishSettings f;
        if (auto it = v.find("shapes"); it != v.end()) {
            if (!it->is_array()) fail("finishing.shapes is not a list of shapes");
            for (size_t i = 0; i < it->size(); ++i)
                f.shapes.push_back(shape((*it)[i], "finishing.shapes[" + std::to_string(i) + "]"));
        }
        if (const json* levels = optional_object(v, where, "levels")) {
            only_keys(*levels, "finishing.levels", {"black", "white", "gamma"});
            f.levels.black = optional_number(*levels, "finishing.levels", "black", 0);
            f.levels.white = optional_number(*levels, "finishing.levels", "white", 1);
            f.levels.gamma = optional_number(*levels, "finishing.levels", "gamma", 1);
        }
        if (const json* choke = optional_object(v, where, "choke")) {
            only_keys(*choke, "finishing.choke", {"amount"});
            f.choke.amount = optional_number(*choke, "finishing.choke", "amount", 0);
        }
        if (const json* soften = optional_object(v, where, "soften")) {
            only_keys(*soften, "finishing.soften", {"radius"});
            f.soften.radius = optional_number(*soften, "finishing.soften", "radius", 0);
        }
        if (const json* despill = optional_object(v, where, "despill")) {
            const std::string at = "finishing.despill";
            only_keys(*despill, at, {"amount", "limit", "screen"});
            f.despill.amount = optional_number(*despill, at, "amount", 0);
            // Limit and screen have no fallback written here: when absent, they keep what
            // FinishSettings starts with.
            if (despill->contains("limit"))
                f.despill.limit = choice(*despill, at, "limit", {"average", "larger"}) == 0
                                      ? hf::DespillLimit::average
                                      : hf::DespillLimit::larger;
            if (auto it = despill->find("screen"); it != despill->end()) {
                if (!it->is_array() || it->size() != 3)
                    fail(at + ".screen is " + it->dump() + ", not a colour [red, green, blue]");
                for (size_t c = 0; c < 3; ++c)
                    f.despill.screen[c] =
                        finite((*it)[c], at + ".screen[" + std::to_string(c) + "]");
            }
        }
        // Runs last because it needs the whole object. Its message starts at the section, so the
        // prefix completes the path: "levels.gamma 20 is outside 0.1..10" becomes
        // "finishing.levels.gamma 20 is outside 0.1..10".
        try {
            hf::check_settings(f);
        } catch (const hf::FinishError& e) {
            fail(std::string("finishing.") + e.what());
        }
        return f;
    }
};

// Finds a key given twice in one object, which the parser would settle in silence by keeping
// the last. A pass of its own over text already parsed: the parser's callback form costs time
// in the square of a list's length.
class RepeatedKeys : public nlohmann::json_sax<json> {
  public:
    // "'value' in 'min1'" for the first key given twice; "" when none is.
    std::string found;

    // Returning true tells the parser to carry on. Plain values have no keys, so nothing is
    // recorded for them.
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return open(false); }
    bool start_array(std::size_t) override { return open(true); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    // The parser calls this before the key's value, so last_key_ names whatever container opens
    // next. A key occurs only inside an open object, which means open_ is not empty here.
    bool key(string_t& name) override {
        last_key_ = name;
        if (open_.back().keys.insert(name).second) return true;
        found = in_quotes(name) + " is given twice in " +
                (open_.back().name.empty() ? "the top level" : in_quotes(open_.back().name));
        return false;  // stops the pass
    }
    // The text has been through json::parse already, so this is only required by the interface;
    // false ends the pass.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    // One open object or list. Each has its own key set, so "value" in two sibling keyframes is
    // not a repeat, while "value" twice in one is.
    struct Container {
        bool array = false;
        std::string name;  // the key that leads to it, or to the list it lies in
        std::set<std::string> keys;
    };
    bool open(bool array) {
        Container c;
        c.array = array;
        // A container in a list has no key of its own, and last_key_ may by then be left over from
        // an earlier element, so it takes the list's name. In "min1": {"keyframes": [{...}]} the
        // keyframe object is called "keyframes". The outermost container keeps an empty name.
        if (!open_.empty()) c.name = open_.back().array ? open_.back().name : last_key_;
        open_.push_back(std::move(c));
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }
    std::vector<Container> open_;
    std::string last_key_;
};

json parse_strict(const Reader& reader, const std::string& text) {
    json root;
    try {
        root = json::parse(text);
    } catch (const json::exception& e) {
        // "[json.exception.parse_error.101] parse error at line 2, column 3: ..."
        std::string what = e.what();
        // Drops the library's bracketed tag and keeps the part with line and column. Text that
        // does not start with the tag is left whole.
        const size_t close = what.find("] ");
        if (what.rfind("[json.exception.", 0) == 0 && close != std::string::npos)
            what.erase(0, close + 2);
        // A refusal is one line, so line breaks inside the library's message become spaces.
        std::replace(what.begin(), what.end(), '\n', ' ');
        reader.fail("is not valid JSON: " + what);
    }
    // This second pass relies on the text being well formed, hence its place after the parse. The
    // return value is not needed: a stop shows as a non-empty `found`.
    RepeatedKeys repeated;
    json::sax_parse(text, &repeated);
    if (!repeated.found.empty()) reader.fail("the key " + repeated.found);
    return root;
}

}  // namespace

std::string settings_to_json(const SettingsRecord& record) {
    std::vector<const SettingsParameter*> params;
    for (const SettingsParameter& p : record.parameters) {
        if (parameter_rank(p.name) < 0) cannot_save("no parameter is named " + in_quotes(p.name));
        // Parameters become keys of one JSON object, where a second entry of the same name would
        // overwrite the first, so repeats are refused before anything is built.
        for (const SettingsParameter* q : params)
            if (q->name == p.name) cannot_save(in_quotes(p.name) + " is given twice");
        params.push_back(&p);
    }
    // Names are known and distinct by now, so no two ranks are equal and the order is the same
    // however the record lists them. Pointers are sorted, leaving the caller's record as it was.
    std::sort(params.begin(), params.end(), [](const auto* a, const auto* b) {
        return parameter_rank(a->name) < parameter_rank(b->name);
    });

    if (record.times != KeyframeTimes::frames_from_start)
        cannot_save("its keyframes are in seconds, which version " +
                    std::to_string(SETTINGS_VERSION) + " does not write");
    ordered_json parameters = ordered_json::object();
    for (const SettingsParameter* p : params) {
        // A copy, since the record is constant and its keyframes need not be in order.
        std::vector<SettingsKeyframe> keys = p->keyframes;
        std::stable_sort(keys.begin(), keys.end(),
                         [](const auto& a, const auto& b) { return a.time < b.time; });
        ordered_json list = ordered_json::array();
        for (const SettingsKeyframe& k : keys) {
            if (!std::isfinite(k.time))
                cannot_save(p->name + " has a keyframe on a frame that is not a finite number");
            const std::string what = p->name + "'s keyframe at frame " + number_json(k.time).dump();
            ordered_json key = ordered_json::object();
            key["frame"] = number_json(k.time);
            key["value"] = value_json(p->name, k.value, what);
            list.push_back(std::move(key));
        }
        ordered_json entry = ordered_json::object();
        entry["value"] = value_json(p->name, p->value, p->name);
        entry["keyframes"] = std::move(list);
        parameters[p->name] = std::move(entry);
    }

    ordered_json root = ordered_json::object();
    root["format"] = SETTINGS_FORMAT;
    root["version"] = SETTINGS_VERSION;
    root["module"] = {{"name", record.module_name}, {"version", record.module_version}};
    // An absent rate or an empty key space leaves its key out altogether. Writing "key_space" as
    // empty text would make a file that settings_from_json refuses.
    if (record.fps) root["fps"] = fps_text(*record.fps);
    if (!record.key_space.empty()) root["key_space"] = record.key_space;
    root["parameters"] = std::move(parameters);
    if (record.finishing) root["finishing"] = finishing_json(*record.finishing);
    return json_file_text(root, 4);
}

std::string settings_number_text(double v) {
    return number_json(v).dump();
}

SettingsRecord settings_from_json(const std::string& text, const std::string& source_name) {
    Reader r{source_name};
    const json root = parse_strict(r, text);
    if (!root.is_object()) r.fail("is not a settings object");

    // The format tag comes before any other check, so that a JSON file of some other kind is told
    // what it is not, instead of drawing a complaint about one of its keys.
    const json* format = root.contains("format") ? &root["format"] : nullptr;
    if (format == nullptr || !format->is_string() || *format != SETTINGS_FORMAT)
        r.fail("is not a huesift settings file (its \"format\" is " +
               (format ? format->dump() : std::string("missing")) + ", not \"" + SETTINGS_FORMAT +
               "\")");
    const json& version = r.member(root, "", "version");
    // The number must be written as an integer: 2.0 is parsed as a floating-point number and
    // refused, as is "2" in quotes.
    if (!version.is_number_integer() || version.get<int64_t>() < 1)
        r.fail("has the version " + version.dump() + ", not a whole number of 1 or more");
    // Tested before the keys are, so a file from a newer program is reported as newer and not as
    // having unknown keys.
    if (version.get<int64_t>() > SETTINGS_VERSION)
        r.fail("is of settings version " + version.dump() + ", newer than this huesift reads (" +
               std::to_string(SETTINGS_VERSION) + ")");
    SettingsRecord record;
    if (version.get<int64_t>() == 1) {
        r.only_keys(root, "", {"format", "version", "module", "parameters"});
        // Both copies are needed: the reader's tells keyframes() which key and unit to expect, and
        // the record's tells whoever later calls keyframes_on_clock.
        record.times = r.times = KeyframeTimes::seconds;
    } else {
        r.only_keys(root, "",
                    {"format", "version", "module", "fps", "key_space", "parameters", "finishing"});
        if (root.contains("fps")) record.fps = r.rate(root["fps"], "fps");
        if (root.contains("key_space")) {
            record.key_space = r.text_at(root, "", "key_space");
            if (record.key_space.empty()) r.fail("has an empty \"key_space\"");
        }
    }

    const json& module = r.object_at(root, "", "module");
    r.only_keys(module, "module", {"name", "version"});
    record.module_name = r.text_at(module, "module", "name");
    record.module_version = r.text_at(module, "module", "version");

    const json& parameters = r.object_at(root, "", "parameters");
    // The loop below looks up known names only and would pass over an unknown one, so those are
    // refused here first.
    for (const auto& item : parameters.items())
        if (parameter_rank(item.key()) < 0)
            r.fail("names the unknown parameter " + in_quotes(item.key()) +
                   " (known: " + known_names() + ")");
    // Walking param_names() and not the file gives the record a fixed order. A parameter missing
    // from the file gets no entry, which leaves its value to be set elsewhere.
    for (const ParamName& name : param_names()) {
        auto it = parameters.find(name.name);
        if (it == parameters.end()) continue;
        const std::string where = "parameters." + std::string(name.name);
        if (!it->is_object()) r.fail(where + " is not an object {\"value\", \"keyframes\"}");
        r.only_keys(*it, where, {"value", "keyframes"});
        SettingsParameter p;
        p.name = name.name;
        p.value = r.parameter_value(p.name, r.member(*it, where, "value"), where + ".value");
        if (it->contains("keyframes"))
            p.keyframes = r.keyframes(p.name, (*it)["keyframes"], where + ".keyframes");
        record.parameters.push_back(std::move(p));
    }
    // Needs no version test: for version 1, only_keys has already refused a file with this key.
    if (const json* finishing = r.optional_object(root, "", "finishing"))
        record.finishing = r.finishing(*finishing);
    return record;
}

SettingsRecord read_settings_file(const std::string& path) {
    std::error_code ec;
    // Some platforms let a directory be opened as a stream and fail only on reading, so it is
    // caught by name. With `ec` the test does not throw; a path that cannot be examined counts as
    // no directory and is left for the open below to report.
    if (std::filesystem::is_directory(path, ec))
        bad_argument("cannot read settings " + in_quotes(path) + ": " + std::strerror(EISDIR));
    std::ifstream in(path, std::ios::binary);
    if (!in) bad_argument("cannot read settings " + in_quotes(path) + ": " + std::strerror(errno));
    std::ostringstream text;
    // An empty file gives empty text, which the JSON parser then refuses as malformed.
    text << in.rdbuf();
    if (in.bad())
        bad_argument("cannot read settings " + in_quotes(path) + ": " + std::strerror(errno));
    return settings_from_json(text.str(), path);
}

std::vector<HostKeyframe> keyframes_on_clock(const SettingsParameter& parameter,
                                             KeyframeTimes times, const ShotClock& clock,
                                             const std::string& source_name) {
    const std::string what = "settings " + in_quotes(source_name) + ": " + parameter.name;
    const FrameRate& rate = clock.rate;
    std::vector<HostKeyframe> keys;
    for (const SettingsKeyframe& k : parameter.keyframes) {
        // The host's time from the shot's first frame, in 64 bits until it is known to fit.
        double units = 0;
        if (times == KeyframeTimes::seconds) {
            try {
                // One frame is rate.den host units, and the seconds run on the frame numbers'
                // clock, so the first frame's position is taken off. At 24 fps in a shot from
                // frame 1001, a keyframe at 42 s is on frame 1008, which leaves 1008 - 1001 = 7
                // units.
                units = double(seconds_to_host_time(k.time, rate)) -
                        double(int64_t{clock.start} * rate.den);
            } catch (const AppError& e) {
                bad_argument(what + ": " + e.what());
            }
        } else {
            // At 30000/1001 frame 36 is 36 * 1001 = 36036 units. At 24 a frame is a single unit,
            // so frame 36.4 goes to 36.
            units = std::round(k.time * rate.den);  // halves away from zero
        }
        // Written as a negated test so that NaN, which fails every comparison, is refused as well.
        // The cast to 32 bits below depends on this bound. Negative units within it are allowed:
        // they lie before the shot's first frame.
        if (!(std::fabs(units) <= double(std::numeric_limits<int32_t>::max())))
            bad_argument(what + ": the keyframe at " +
                         (times == KeyframeTimes::seconds
                              ? settings_number_text(k.time) + " s"
                              : "frame " + settings_number_text(k.time)) +
                         " lies past the host's clock at " + fps_text(rate) +
                         " fps for a shot from frame " + std::to_string(clock.start));
        keys.push_back({static_cast<int32_t>(units), k.value});
    }
    std::stable_sort(keys.begin(), keys.end(),
                     [](const HostKeyframe& a, const HostKeyframe& b) { return a.time < b.time; });
    // Times that differ in the file can meet after rounding: at 24 fps, frames 10.2 and 10.4 both
    // become 10. The sort above puts such pairs side by side for this comparison.
    for (size_t i = 1; i < keys.size(); ++i)
        if (keys[i].time == keys[i - 1].time)
            bad_argument(
                what + " has two keyframes on one host time, " + std::to_string(keys[i].time) +
                "/" + std::to_string(host_time_scale(rate)) + " s at " + fps_text(rate) + " fps");
    return keys;
}

}  // namespace huesift_app
