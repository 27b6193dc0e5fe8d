// The bridge's messages: what one side writes the other reads back exactly, and what does not
// read (a header not ours, a length past the limit, a field or a count past the payload's end,
// a record list that would start past what the other side holds) is refused whole, never read
// outside its bytes.
#include "bridge/wire.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "bridge/records.h"
#include "support/case_names.h"

namespace {

using namespace huesift_bridge;
namespace hs = huesift_session;
using test_support::operator<<;

std::string header_bytes(uint32_t magic, uint32_t kind, uint32_t sequence, uint32_t length) {
    Writer w;
    for (uint32_t v : {magic, kind, sequence, length}) put_u32(w, v);
    return w.bytes;
}

struct HeaderCase {
    const char* name;
    std::string bytes;
    const char* problem;  // "" for a header that may be followed
};

class Headers : public ::testing::TestWithParam<HeaderCase> {};

// read_header gets a pointer and no size, so each case must supply all the bytes of a header.
TEST_P(Headers, AreTakenOrRefusedWithTheirProblemNamed) {
    FrameHeader h;
    const std::string problem =
        read_header(reinterpret_cast<const uint8_t*>(GetParam().bytes.data()), h);
    // An empty text is found in any string, so `find` would pass a good header that was refused;
    // that case is compared for equality instead.
    if (*GetParam().problem == 0) {
        EXPECT_EQ(problem, "");
    } else {
        EXPECT_NE(problem.find(GetParam().problem), std::string::npos) << problem;
    }
}

// The limit itself is taken and one byte more is refused. The largest length guards against a sum
// that wraps: 0xffffffff plus the header's 16 bytes is 15 in 32 bits, which would look small
// enough.
INSTANTIATE_TEST_SUITE_P(
    Wire, Headers,
    ::testing::Values(
        HeaderCase{"a_reply", header_bytes(BRIDGE_MAGIC, BRIDGE_REPLY, 7, 12), ""},
        HeaderCase{"a_request_at_the_limit",
                   header_bytes(BRIDGE_MAGIC, BRIDGE_RENDER, 1, BRIDGE_MESSAGE_MAX), ""},
        HeaderCase{"another_mark", header_bytes(0x464c457f, BRIDGE_REPLY, 1, 0),
                   "without the bridge's mark"},
        HeaderCase{"no_kind", header_bytes(BRIDGE_MAGIC, 0, 1, 0), "unknown kind 0"},
        HeaderCase{"a_kind_past_the_requests",
                   header_bytes(BRIDGE_MAGIC, BRIDGE_REQUEST_LAST + 1, 1, 0), "unknown kind"},
        HeaderCase{"one_byte_past_the_limit",
                   header_bytes(BRIDGE_MAGIC, BRIDGE_REPLY, 1, BRIDGE_MESSAGE_MAX + 1),
                   "more than the 64 MB"},
        HeaderCase{"the_largest_length", header_bytes(BRIDGE_MAGIC, BRIDGE_NOTE, 1, 0xffffffffu),
                   "more than the 64 MB"}),
    test_support::CaseName());

// The length in the header counts the payload alone, 3 here, and not the header's own bytes.
TEST(Wire, AFrameIsItsHeaderAndPayload) {
    const std::string f = frame(BRIDGE_NOTE, 9, "abc");
    ASSERT_EQ(f.size(), BRIDGE_HEADER_SIZE + 3);
    FrameHeader h;
    EXPECT_EQ(read_header(reinterpret_cast<const uint8_t*>(f.data()), h), "");
    EXPECT_EQ(h.kind, BRIDGE_NOTE);
    EXPECT_EQ(h.sequence, 9u);
    EXPECT_EQ(h.length, 3u);
    EXPECT_EQ(f.substr(BRIDGE_HEADER_SIZE), "abc");
}

// The fields are taken in the order they were put. The text is made with its length given, so the
// zero inside it is part of the value and must come back.
TEST(Wire, FieldsReadBackAsWritten) {
    Writer w;
    put_u8(w, 200);
    put_bool(w, true);
    put_i32(w, -123456);
    put_u32(w, 0xdeadbeefu);
    put_u64(w, 0x0123456789abcdefull);
    put_f64(w, -0.1);
    put_text(w, std::string("a\0b", 3));
    Reader r = reader_of(w.bytes);
    EXPECT_EQ(take_u8(r), 200);
    EXPECT_TRUE(take_bool(r));
    EXPECT_EQ(take_i32(r), -123456);
    EXPECT_EQ(take_u32(r), 0xdeadbeefu);
    EXPECT_EQ(take_u64(r), 0x0123456789abcdefull);
    const double d = take_f64(r);
    // All eight bytes are compared, so the double must be the same to the last bit; the expected
    // bytes are in little-endian order.
    EXPECT_EQ(std::memcmp(&d, "\x9a\x99\x99\x99\x99\x99\xb9\xbf", 8), 0);
    EXPECT_EQ(take_text(r), std::string("a\0b", 3));
    EXPECT_TRUE(read_whole(r));
}

// Each read past the end, and each count larger than the bytes left could hold, fails the
// reader for good with zeros, however the payload was cut.
TEST(Wire, ReadsPastTheEndFailAndGiveNothing) {
    struct Cut {
        const char* name;
        std::string payload;
        std::function<void(Reader&)> read;
    };
    // The text claims 5 bytes and has 3. The count claims 3 items, which at 4 bytes each need 12,
    // while only 4 are left.
    Writer text;
    put_u32(text, 5);
    text.bytes += "abc";
    Writer count;
    put_u32(count, 3);
    put_u32(count, 1);
    Writer huge;
    put_u32(huge, 0xffffffffu);
    const Cut cuts[] = {
        {"a word of three bytes", "abc", [](Reader& r) { EXPECT_EQ(take_u32(r), 0u); }},
        {"half a long word", "abcd", [](Reader& r) { EXPECT_EQ(take_u64(r), 0u); }},
        {"a text longer than the payload", text.bytes,
         [](Reader& r) { EXPECT_EQ(take_text(r), ""); }},
        {"a text of 4 GB", huge.bytes, [](Reader& r) { EXPECT_EQ(take_text(r), ""); }},
        {"a count of more than fits", count.bytes,
         [](Reader& r) { EXPECT_EQ(take_count(r, 4), 0u); }},
        {"a count of 4 G", huge.bytes, [](Reader& r) { EXPECT_EQ(take_count(r, 1), 0u); }},
        {"a truth of 2", "\x02", [](Reader& r) { take_bool(r); }},
    };
    for (const Cut& c : cuts) {
        SCOPED_TRACE(c.name);
        Reader r = reader_of(c.payload);
        c.read(r);
        EXPECT_FALSE(r.ok);
        // The case with a count of 3 gives this check its force: four bytes holding 1 come after
        // the count, and a reader that did not stay failed would return that 1.
        EXPECT_EQ(take_u32(r), 0u);  // and stays failed
        EXPECT_FALSE(read_whole(r));
    }
    // Four of the five bytes are taken, so the reader is still good but not at its end; read_whole
    // asks for both.
    const std::string five = "abcde";
    Reader left = reader_of(five);
    take_u32(left);
    EXPECT_TRUE(left.ok);
    EXPECT_FALSE(read_whole(left)) << "a byte left over";
}

// The plain numbers differ from each other, so two fields that changed places on the way would
// show. The empty second fault must come back as an entry of its own.
hostsim::CallOutcome sample_call() {
    hostsim::CallOutcome c;
    c.command = CMD_UI_EVENT;
    c.result = 517;
    c.out_flags = 0x40;
    c.version = 3;
    c.param_count = 10;
    c.show_message = true;
    c.message = "Line one\r\nzwei";
    c.faults = {"a handle left locked", ""};
    c.edited_params = {4, 9};
    return c;
}

// One write is a keyframe with a time and the other is not. The value -1e308 is far outside the
// range of a float, so it comes back only if it stays a double all the way.
hs::ActionRecord sample_action() {
    hs::ActionRecord a;
    a.kind = "pick";
    a.tool = "add";
    a.at = {-3, 32767};
    a.sampled = true;
    const uint8_t colour[4] = {255, 1, 128, 254};
    std::memcpy(a.colour, colour, 4);
    a.writes = {{"min1", 40.5, true, 30}, {"max3", -1e308, false, 0}};
    a.values = {{"fuzziness", 25}, {"color_space", 3}};
    return a;
}

// The records are written one after the other into one payload and taken back in the same order.
// One that takes a byte too many or too few spoils the next, and read_whole at the end catches the
// last.
TEST(Records, ReadBackAsWritten) {
    Writer w;
    put_call(w, sample_call());
    put_action(w, sample_action());
    const std::vector<hs::StreamRecord> streams = {{"min1", {{0, 50}, {30, 150.25}}}, {"max1", {}}};
    put_streams(w, streams);
    hostsim::PluginInfo info;
    info.language = 1041;
    info.name = "Huesift \xe6\x97\xa5";
    info.keys = {"eFKT", "wx86"};
    info.api_version[1] = 13;
    info.version = 951809;
    info.version_text = "1.13";
    put_plugin_info(w, info);

    Reader r = reader_of(w.bytes);
    const hostsim::CallOutcome c = take_call(r);
    const hostsim::CallOutcome e = sample_call();
    // The outcome is compared field by field, so a field added to CallOutcome is checked only when
    // it gets a line here.
    EXPECT_EQ(c.command, e.command);
    EXPECT_EQ(c.result, e.result);
    EXPECT_EQ(c.out_flags, e.out_flags);
    EXPECT_EQ(c.version, e.version);
    EXPECT_EQ(c.param_count, e.param_count);
    EXPECT_EQ(c.show_message, e.show_message);
    EXPECT_EQ(c.message, e.message);
    EXPECT_EQ(c.faults, e.faults);
    EXPECT_EQ(c.edited_params, e.edited_params);
    const hs::ActionRecord a = take_action(r);
    const hs::ActionRecord ea = sample_action();
    EXPECT_EQ(a.kind, ea.kind);
    EXPECT_EQ(a.tool, ea.tool);
    EXPECT_EQ(a.at.x, ea.at.x);
    EXPECT_EQ(a.at.y, ea.at.y);
    EXPECT_EQ(std::memcmp(a.colour, ea.colour, 4), 0);
    ASSERT_EQ(a.writes.size(), 2u);
    EXPECT_EQ(a.writes[0].value, 40.5);
    EXPECT_TRUE(a.writes[0].keyframe);
    EXPECT_EQ(a.writes[0].time, 30);
    EXPECT_EQ(a.writes[1].value, -1e308);
    EXPECT_EQ(a.values, ea.values);
    const std::vector<hs::StreamRecord> s = take_streams(r);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].keyframes, streams[0].keyframes);
    EXPECT_EQ(s[1].name, "max1");
    const hostsim::PluginInfo p = take_plugin_info(r);
    EXPECT_EQ(p.language, 1041);
    EXPECT_EQ(p.name, info.name);
    EXPECT_EQ(p.keys, info.keys);
    EXPECT_EQ(p.api_version[1], 13);
    EXPECT_EQ(p.version, 951809);
    EXPECT_EQ(p.version_text, "1.13");
    EXPECT_TRUE(read_whole(r));
}

TEST(Records, DefinitionsReadBackWholeWithTheirChoicesInPlace) {
    hostsim::ParamDefinition slider;
    slider.record.kind = PARAM_KIND_SLIDER;
    std::strcpy(slider.record.name, "Fuzziness");
    slider.record.u.slider.accept_min = -5;
    slider.record.u.slider.accept_max = 200;
    slider.record.u.slider.slider_max = 100;
    slider.record.u.slider.default_value = 25;
    std::strcpy(slider.record.u.slider.value_desc, "%");
    hostsim::ParamDefinition popup;
    popup.record.kind = PARAM_KIND_POPUP;
    popup.record.ui_flags = PARAM_UI_OWNER_DRAWN;
    popup.record.ui_width = 185;
    popup.record.ui_height = 140;
    std::memset(popup.record.name, 'n', sizeof popup.record.name);  // no terminating zero
    popup.record.u.popup.choice_count = 3;
    popup.record.u.popup.default_choice = 2;
    popup.choices = "Lab|YUV|RGB";
    Writer w;
    put_definition(w, slider);
    put_definition(w, popup);
    Reader r = reader_of(w.bytes);
    // A braced list is evaluated from left to right, so the slider is taken first, as it was
    // written.
    std::vector<hostsim::ParamDefinition> got = {take_definition(r), take_definition(r)};
    ASSERT_TRUE(read_whole(r));
    // This points each popup's choices at the text held beside its record. It has to wait until
    // the definitions are in their final place, since moving a string can move its characters; the
    // last check compares the two addresses.
    point_choices(got);
    EXPECT_STREQ(got[0].record.name, "Fuzziness");
    EXPECT_EQ(got[0].record.u.slider.accept_min, -5);
    EXPECT_EQ(got[0].record.u.slider.accept_max, 200);
    EXPECT_EQ(got[0].record.u.slider.slider_max, 100);
    EXPECT_EQ(got[0].record.u.slider.default_value, 25);
    EXPECT_STREQ(got[0].record.u.slider.value_desc, "%");
    // A name that filled its field comes back cut to leave room for the terminating zero.
    EXPECT_EQ(std::string(got[1].record.name), std::string(sizeof popup.record.name - 1, 'n'));
    EXPECT_EQ(got[1].record.ui_width, 185);
    EXPECT_EQ(got[1].record.u.popup.default_choice, 2);
    EXPECT_STREQ(got[1].record.u.popup.choices, "Lab|YUV|RGB");
    EXPECT_EQ(got[1].record.u.popup.choices, got[1].choices.c_str());
}

// The log holds one call more than `calls`: sample_log(2) has three.
hs::SessionLog sample_log(int calls) {
    hs::SessionLog log;
    for (int i = 0; i < calls; ++i)
        hs::add_ui_call(log, sample_call(), "click " + std::to_string(i));
    log.calls.push_back(sample_call());  // a call that is no UI event: no event name
    log.actions = {sample_action()};
    log.warnings = {"--drag: the point lies outside"};
    return log;
}

// For actions only the number is compared; what an action holds is checked in ReadBackAsWritten. A
// failed ASSERT leaves this helper, not the test that called it.
void expect_same_log(const hs::SessionLog& a, const hs::SessionLog& b) {
    ASSERT_EQ(a.calls.size(), b.calls.size());
    for (size_t i = 0; i < a.calls.size(); ++i) EXPECT_EQ(a.calls[i].message, b.calls[i].message);
    EXPECT_EQ(a.call_events, b.call_events);
    ASSERT_EQ(a.actions.size(), b.actions.size());
    EXPECT_EQ(a.warnings, b.warnings);
}

// The front end's copy of the record follows the child's through growth and a forget.
TEST(Records, TheLogsNewsKeepsTheCopyEqualToTheChildsOwn) {
    hs::SessionLog child, copy;
    std::vector<std::string> child_faults, copy_faults;
    // The marks say how much of the log has been sent. They belong with the copy, and both last
    // through all the sends; the next test shows that marks ahead of the copy are refused.
    LogMarks marks;
    auto send = [&] {
        Writer w;
        put_log_news(w, child, child_faults, marks);
        Reader r = reader_of(w.bytes);
        ASSERT_TRUE(take_log_news(r, copy, copy_faults));
        ASSERT_TRUE(read_whole(r));
        expect_same_log(child, copy);
        EXPECT_EQ(child_faults, copy_faults);
    };
    // The sends take the log from 3 calls to 4, leave it unchanged, empty it, and bring it to 2.
    // The list of faults is not cleared with the log, so its one entry must stay in the copy
    // through the forget.
    child = sample_log(2);
    send();
    hs::add_ui_call(child, sample_call(), "draw in panel");
    child.warnings.push_back("a second");
    child_faults.push_back("a stream never disposed");
    send();
    send();                    // nothing new
    child = hs::SessionLog{};  // forget_record
    send();
    child = sample_log(1);
    send();
}

TEST(Records, NewsThatStartsPastTheCopyIsRefused) {
    hs::SessionLog child = sample_log(3), copy;
    std::vector<std::string> faults;
    LogMarks marks;
    // The child has four calls and its news starts with the third, while the copy has none. Taking
    // it would leave a gap in the copy and put the calls at the wrong places.
    marks.calls = 2;  // as if two calls had been sent that the copy never got
    Writer w;
    put_log_news(w, child, {}, marks);
    Reader r = reader_of(w.bytes);
    EXPECT_FALSE(take_log_news(r, copy, faults));
}

// Every cut of a whole reply's news is refused without a read past its end (the sanitizer
// build holds every read to the bytes).
TEST(Records, EveryCutOfTheNewsIsRefused) {
    hs::SessionLog child = sample_log(2);
    std::vector<std::string> faults = {"one"};
    LogMarks marks;
    Writer w;
    put_log_news(w, child, faults, marks);
    // The cuts run from no bytes to all but the last one; the whole news is left out, as it would
    // be taken.
    for (size_t n = 0; n < w.bytes.size(); ++n) {
        const std::string cut = w.bytes.substr(0, n);
        Reader r = reader_of(cut);
        hs::SessionLog copy;
        std::vector<std::string> copy_faults;
        const bool taken = take_log_news(r, copy, copy_faults);
        // A cut counts as refused when the news is not taken, or when the reader has failed or has
        // bytes left over.
        EXPECT_FALSE(taken && read_whole(r)) << "cut at " << n;
    }
}

}  // namespace
