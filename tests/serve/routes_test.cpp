// The server's answers to requests no browser sends, read by its own parser without a socket,
// on a session of the real module.
#include "serve/routes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "app/demo_frame.h"
#include "app/still_run.h"
#include "serve/offline_server.h"
#include "support/case_names.h"

namespace {

using namespace huesift_serve;
using test_support::operator<<;

const char* const TOKEN = "0123456789abcdef0123456789abcdef";

struct Served {
    std::unique_ptr<ServeApp> app;
    OfflineServer server;
    GuardConfig guard{TOKEN, allowed_authorities("127.0.0.1", 8640)};

    explicit Served(hostsim::RgbaImage frame = huesift_app::make_demo_frame(32, 24)) {
        ServeOptions options;
        options.input = "frame.png";
        options.module_path = HUESIFT_MODULE_PATH;
        app = open_app_on(std::move(frame), options);
        install_routes(server, *app, guard);
    }
    ~Served() { close_app(*app); }

    bool closed = false;  // the last answer ended its connection

    OfflineAnswer answer(const std::string& request) {
        OfflineConnection connection(request);
        std::optional<OfflineAnswer> answer = server.answer_next(connection);
        EXPECT_TRUE(answer.has_value()) << request.substr(0, 200);
        closed = connection.closed;
        return answer.value_or(OfflineAnswer{});
    }
};

struct RawCase {
    const char* name;
    std::string request;
    int status;
    bool unread = false;  // the body, or some of it, is never read: the connection ends
};

std::string with_token(const std::string& path) {
    return path + (path.find('?') == std::string::npos ? "?" : "&") + "token=" + TOKEN;
}

std::string post(const std::string& path, const std::string& body, const std::string& extra = "") {
    return "POST " + with_token(path) + " HTTP/1.1\r\nHost: 127.0.0.1:8640\r\n" + extra +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// `body` in chunks of `size` bytes.
std::string chunked(const std::string& body, size_t size) {
    std::string text;
    for (size_t at = 0; at < body.size(); at += size) {
        const std::string piece = body.substr(at, size);
        char length[20];
        std::snprintf(length, sizeof length, "%zx\r\n", piece.size());
        text += length + piece + "\r\n";
    }
    return text + "0\r\n\r\n";
}

std::string post_chunked(const std::string& path, const std::string& body,
                         const std::string& method = "POST") {
    return method + " " + with_token(path) + " HTTP/1.1\r\nHost: 127.0.0.1:8640\r\n" +
           "Transfer-Encoding: chunked\r\n\r\n" + chunked(body, 4096);
}

// A command that would be taken, made a megabyte long by the spaces JSON allows after it.
const std::string PADDED_COMMAND =
    "{\"name\": \"min1\", \"value\": 5}" + std::string(size_t(1) << 20, ' ');

// Bytes that are no UTF-8, where a request may carry text the answer quotes.
const std::string NOT_UTF8 = "\xc3\x28\xff\x8a";

// Failures name the case, not its bytes.
void PrintTo(const RawCase& c, std::ostream* os) {
    *os << c.name;
}

class RawRequests : public ::testing::TestWithParam<RawCase> {};

// Whatever the request brought, the answer is JSON saying what was wrong, and the state is as
// it was.
TEST_P(RawRequests, AreAnsweredWithJsonAndChangeNothing) {
    Served served;
    const std::string before = state_json(*served.app);
    const OfflineAnswer answer = served.answer(GetParam().request);
    EXPECT_EQ(answer.status, GetParam().status) << answer.body;
    if (GetParam().unread) {
        EXPECT_TRUE(served.closed);
    }
    const nlohmann::json body = nlohmann::json::parse(answer.body, nullptr, false);
    ASSERT_TRUE(body.is_object()) << answer.body;
    EXPECT_TRUE(body.contains("error")) << answer.body;
    EXPECT_EQ(state_json(*served.app), before);
}

INSTANTIATE_TEST_SUITE_P(
    Refused, RawRequests,
    ::testing::Values(
        RawCase{"host_not_utf8",
                "GET " + with_token("/api/state") + " HTTP/1.1\r\nHost: " + NOT_UTF8 + "\r\n\r\n",
                403},
        RawCase{"origin_not_utf8",
                "GET " + with_token("/api/state") + " HTTP/1.1\r\nHost: 127.0.0.1:8640\r\n" +
                    "Origin: http://" + NOT_UTF8 + "\r\n\r\n",
                403},
        RawCase{"parameter_name_not_utf8",
                post("/api/param", "{\"name\": \"" + NOT_UTF8 + "\", \"value\": 1}"), 400},
        RawCase{"field_name_not_utf8", post("/api/undo", "{\"" + NOT_UTF8 + "\": 1}"), 400},
        RawCase{"view_not_utf8",
                "GET " + with_token("/api/image?view=%C3%28") +
                    " HTTP/1.1\r\nHost: 127.0.0.1:8640\r\n\r\n",
                400},
        RawCase{"no_such_route",
                "GET " + with_token("/api/nothing") + " HTTP/1.1\r\nHost: 127.0.0.1:8640\r\n\r\n",
                404},
        RawCase{"body_too_large", post("/api/param", std::string(SERVE_MAX_BODY + 1, ' ')), 413,
                true},
        RawCase{"chunked_body_too_large", post_chunked("/api/param", PADDED_COMMAND), 413, true},
        RawCase{"length_too_large_and_never_sent",
                "POST " + with_token("/api/param") + " HTTP/1.1\r\nHost: 127.0.0.1:8640\r\n" +
                    "Content-Length: 104857600\r\n\r\n",
                413, true},
        RawCase{"chunked_body_to_no_route", post_chunked("/api/nothing", PADDED_COMMAND), 404,
                true},
        RawCase{"chunked_body_of_another_method", post_chunked("/api/param", PADDED_COMMAND, "PUT"),
                404, true},
        RawCase{"form_parts",
                post("/api/param", "--x\r\n\r\n{}\r\n--x--\r\n",
                     "Content-Type: multipart/form-data; boundary=x\r\n"),
                400, true},
        RawCase{"number_too_large_for_any_parameter",
                post("/api/param", "{\"name\": \"min1\", \"value\": 18446744073709551615}"), 400},
        RawCase{"step_out_of_range",
                "GET " + with_token("/api/image?view=matte&step=9") +
                    " HTTP/1.1\r\nHost: 127.0.0.1:8640\r\n\r\n",
                400}),
    [](const auto& info) { return std::string(info.param.name); });

// A value is checked as the request gives it, 64 bits and all, against the range the module
// declared, and refused in the words the command line and settings files use; the ends of the
// range are taken.
TEST(ParamValues, AreCheckedAsGivenAgainstTheDeclaredRange) {
    struct Case {
        const char* name;
        std::string body;
        int status;
        std::string error;
    };
    const Case cases[] = {
        {"past_32_bits", R"({"name": "min1", "value": 4294967296})", 400,
         "min1 4294967296 is outside the accepted range 0..255"},
        {"below_32_bits", R"({"name": "fuzziness", "value": -9223372036854775807})", 400,
         "fuzziness -9223372036854775807 is outside the accepted range 0..200"},
        {"just_above", R"({"name": "max3", "value": 256})", 400,
         "max3 256 is outside the accepted range 0..255"},
        {"space_choice_past", R"({"name": "color_space", "value": 4})", 400,
         "color_space 4 is outside the accepted range 1..3"},
        {"not_whole", R"({"name": "min1", "value": 1e300})", 400, "'value' is not a whole number"},
        {"top_end", R"({"name": "max3", "value": 255})", 200, ""},
        {"bottom_end", R"({"name": "fuzziness", "value": 0})", 200, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Served served;
        const OfflineAnswer answer = served.answer(post("/api/param", c.body));
        EXPECT_EQ(answer.status, c.status) << answer.body;
        const nlohmann::json body = nlohmann::json::parse(answer.body, nullptr, false);
        if (!c.error.empty()) {
            EXPECT_EQ(body.value("error", ""), c.error) << answer.body;
        }
    }
}

TEST(FinishValues, AreCheckedAsTheStagesCheckThem) {
    struct Case {
        const char* name;
        const char* path;
        std::string body;
        int status;
        std::string error;
    };
    const Case cases[] = {
        {"in_range", "/api/finish", R"({"name": "soften", "value": 1.5})", 200, ""},
        {"a_movement", "/api/finish", R"({"name": "choke", "value": -2, "continues": true})", 200,
         ""},
        {"out_of_range", "/api/finish", R"({"name": "choke", "value": 100.5})", 400,
         "choke.amount 100.5 is outside -100..100"},
        {"not_a_number", "/api/finish", R"({"name": "soften", "value": "1"})", 400,
         "'value' is not a number"},
        {"unknown_control", "/api/finish", R"({"name": "fuzziness", "value": 1})", 400,
         "no finishing control 'fuzziness'"},
        {"screen", "/api/screen", R"({"colour": "1EBE2D"})", 200, ""},
        {"screen_not_a_colour", "/api/screen", R"({"colour": "green"})", 400,
         "screen: 'green' is not a colour RRGGBB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Served served;
        const OfflineAnswer answer = served.answer(post(c.path, c.body));
        EXPECT_EQ(answer.status, c.status) << answer.body;
        const nlohmann::json body = nlohmann::json::parse(answer.body, nullptr, false);
        if (!c.error.empty()) {
            EXPECT_EQ(body.value("error", ""), c.error) << answer.body;
        }
    }
}

// ---- Drags over the panel's preview, a request a step ----------------------------------------

std::string point_body(int32_t x, int32_t y) {
    return "{\"x\": " + std::to_string(x) + ", \"y\": " + std::to_string(y) + "}";
}

// What a drag through the server's API and through `key` end with.
struct Keyed {
    std::vector<std::pair<std::string, int32_t>> values;  // every parameter by name
    std::vector<uint8_t> rgba;                            // the keyed frame
};

struct DragCase {
    const char* name;
    int32_t space;  // the colour-space popup's choice
    std::vector<huesift_app::Drag> drags;
};

// The drags as the page sends them: a press on the tool's button, a press on the preview at
// the first point, a move to each point after it, the release.
Keyed through_the_server(const hostsim::RgbaImage& frame, const DragCase& c) {
    Served served(frame);
    auto ok = [&](const std::string& path, const std::string& body) {
        const OfflineAnswer answer = served.answer(post(path, body));
        EXPECT_EQ(answer.status, 200) << path << " " << body << ": " << answer.body;
        return answer;
    };
    ok("/api/param", R"({"name": "color_space", "value": )" + std::to_string(c.space) + "}");
    // The buttons where the page finds them: in the state the server gives it.
    const nlohmann::json buttons =
        nlohmann::json::parse(state_json(*served.app))["panel"]["buttons"];
    for (const huesift_app::Drag& d : c.drags) {
        const nlohmann::json& button = buttons[size_t(d.tool)];
        ok("/api/press", point_body(button["x"].get<int32_t>(), button["y"].get<int32_t>()));
        ok("/api/press", point_body(d.path[0].x, d.path[0].y));
        for (size_t i = 1; i < d.path.size(); ++i)
            ok("/api/move", point_body(d.path[i].x, d.path[i].y));
        ok("/api/release", "{}");
    }
    Keyed out;
    const nlohmann::json state = nlohmann::json::parse(
        served
            .answer("GET " + with_token("/api/state") + " HTTP/1.1\r\nHost: 127.0.0.1:8640\r\n\r\n")
            .body);
    for (const nlohmann::json& p : state["params"])
        out.values.emplace_back(p["name"].get<std::string>(), p["value"].get<int32_t>());
    const OfflineAnswer image = served.answer("GET " + with_token("/api/image?view=keyed") +
                                              " HTTP/1.1\r\nHost: 127.0.0.1:8640\r\n\r\n");
    out.rgba.assign(image.body.begin(), image.body.end());
    return out;
}

// The same drags as `huesift key --space ... --drag TOOL@X,Y:...` runs them.
Keyed through_key(const hostsim::RgbaImage& frame, const DragCase& c) {
    huesift_app::KeySettings settings;
    settings.module_path = HUESIFT_MODULE_PATH;
    settings.show_progress = false;
    settings.settings.push_back({huesift_app::CLI_PARAM_COLOR_SPACE, c.space, "--space"});
    for (const huesift_app::Drag& d : c.drags) {
        huesift_app::Action action;
        action.kind = huesift_app::Action::DRAG;
        action.drag = d;
        settings.actions.push_back(action);
    }
    const huesift_app::KeyResult r = huesift_app::key_image(frame, settings);
    Keyed out;
    for (const auto& [name, value] : r.final_values)
        if (huesift_session::param_index(name)) out.values.emplace_back(name, value);
    // The host's alpha, red, green, blue as the server sends a picture: red, green, blue, alpha.
    for (size_t i = 0; i < r.keyed.pixels.size(); i += 4)
        for (size_t k : {1, 2, 3, 0}) out.rgba.push_back(r.keyed.pixels[i + k]);
    return out;
}

constexpr int32_t DRAG_FRAME_W = 96, DRAG_FRAME_H = 72;  // the preview shows it whole

// A few drags with random tools through random points of the preview, from a fixed seed.
DragCase random_drags(const char* name, uint32_t seed) {
    std::mt19937 rng(seed);
    auto below = [&](int32_t n) { return static_cast<int32_t>(rng() % uint32_t(n)); };
    DragCase c{name, 1 + below(3), {}};
    for (int32_t d = 1 + below(3); d > 0; --d) {
        huesift_app::Drag drag;
        drag.tool = below(3);
        for (int32_t n = 1 + below(5); n > 0; --n)
            drag.path.push_back({below(DRAG_FRAME_W), below(DRAG_FRAME_H)});
        drag.path.push_back(drag.path.back());  // held still at the end: no new sample
        c.drags.push_back(drag);
    }
    return c;
}

class DragsBothWays : public ::testing::TestWithParam<DragCase> {};

// The server drives the module's drag a request at a time, `key` in one go; both go through
// the host's own click and mouse, and end with the same ranges and the same keyed frame.
TEST_P(DragsBothWays, EndWithTheSameRangesAndKeyedFrame) {
    const hostsim::RgbaImage frame = huesift_app::make_demo_frame(DRAG_FRAME_W, DRAG_FRAME_H);
    const Keyed served = through_the_server(frame, GetParam());
    const Keyed keyed = through_key(frame, GetParam());
    EXPECT_EQ(served.values, keyed.values);
    EXPECT_EQ(served.rgba.size(), size_t(DRAG_FRAME_W) * DRAG_FRAME_H * 4);
    EXPECT_TRUE(served.rgba == keyed.rgba);
    // Something was keyed: the drags changed the ranges from the defaults.
    EXPECT_NE(served.values, through_key(frame, DragCase{"none", GetParam().space, {}}).values);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, DragsBothWays,
    ::testing::Values(
        // Pressed and released where it landed: the press point is sampled.
        DragCase{"press_and_release_key", 3, {{huesift_app::CLI_TOOL_KEY, {{40, 30}}}}},
        DragCase{"press_and_release_after_a_drag",
                 1,
                 {{huesift_app::CLI_TOOL_KEY, {{10, 10}, {60, 20}}},
                  {huesift_app::CLI_TOOL_ADD, {{47, 40}}}}},
        random_drags("random_1", 1), random_drags("random_2", 2), random_drags("random_3", 3),
        random_drags("random_4", 4)),
    test_support::CaseName());

// A press on the preview released without a move samples the colour under it: in RGB the key
// tool's ranges are that colour.
TEST(ServerDrag, APressReleasedWithoutMovingSamplesThePressPoint) {
    hostsim::RgbaImage frame = huesift_app::make_demo_frame(DRAG_FRAME_W, DRAG_FRAME_H);
    const Keyed served =
        through_the_server(frame, DragCase{"press", 3, {{huesift_app::CLI_TOOL_KEY, {{40, 30}}}}});
    const uint8_t* colour = hostsim::pixel8(frame, 40, 30);  // alpha, red, green, blue
    const std::vector<std::pair<std::string, int32_t>> want = {
        {"min1", colour[1]}, {"max1", colour[1]}, {"min2", colour[2]},
        {"max2", colour[2]}, {"min3", colour[3]}, {"max3", colour[3]}};
    for (const auto& range : want)
        EXPECT_NE(std::find(served.values.begin(), served.values.end(), range), served.values.end())
            << range.first << " " << range.second;
}

// Chunks within the limit are a body like any other, and the connection goes on.
TEST(ChunkedBody, WithinTheLimitIsTaken) {
    Served served;
    const OfflineAnswer answer =
        served.answer(post_chunked("/api/param", "{\"name\": \"min1\", \"value\": 5}"));
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_FALSE(served.closed);
    EXPECT_EQ(nlohmann::json::parse(state_json(*served.app))["params"][2]["value"], 5);
}

// A frame as wide as an input may be, two pixels high: a grey field, its last pixel and the
// one diagonally before it marked.
hostsim::RgbaImage widest_frame() {
    hostsim::RgbaImage image = hostsim::make_rgba_image(32767, 2);
    for (int32_t y = 0; y < image.height; ++y)
        for (int32_t x = 0; x < image.width; ++x) {
            uint8_t* p = hostsim::pixel8(image, x, y);
            const bool last = x == image.width - 1 && y == 1;
            const bool before_last = x == image.width - 2 && y == 0;
            p[0] = 255;
            p[1] = last ? 200 : before_last ? 210 : 50;
            p[2] = last ? 60 : before_last ? 70 : 50;
            p[3] = last ? 90 : before_last ? 100 : 50;
        }
    return image;
}

// On such a frame a click in either viewer picks exactly the pixel asked for, and the panel's
// buttons and a drag over its preview work as on any frame.
TEST(WidestFrame, ViewerClicksPickTheFarPixelsAndThePanelDrags) {
    Served served(widest_frame());
    auto ok = [&](const std::string& path, const std::string& body) {
        const OfflineAnswer answer = served.answer(post(path, body));
        EXPECT_EQ(answer.status, 200) << path << " " << body << ": " << answer.body;
    };
    auto ranges = [&] {
        const nlohmann::json state = nlohmann::json::parse(state_json(*served.app));
        std::vector<int> out;
        for (const char* name : {"min1", "max1", "min2", "max2", "min3", "max3"})
            for (const nlohmann::json& p : state["params"])
                if (p["name"] == name) out.push_back(p["value"].get<int>());
        return out;
    };
    const nlohmann::json state = nlohmann::json::parse(state_json(*served.app));
    EXPECT_EQ(state["panel"]["preview"]["width"], 180);
    auto button = [&](int tool) {
        const nlohmann::json& b = state["panel"]["buttons"][size_t(tool)];
        return "{\"x\": " + std::to_string(b["x"].get<int>()) +
               ", \"y\": " + std::to_string(b["y"].get<int>()) + "}";
    };
    ok("/api/param", "{\"name\": \"color_space\", \"value\": 3}");
    ok("/api/param", "{\"name\": \"fuzziness\", \"value\": 0}");

    ok("/api/press", button(0));
    ok("/api/click", "{\"view\": \"layer\", \"x\": 32766, \"y\": 1}");
    EXPECT_EQ(ranges(), (std::vector<int>{200, 200, 60, 60, 90, 90}));
    ok("/api/press", button(1));
    ok("/api/click", "{\"view\": \"comp\", \"x\": 32765, \"y\": 0}");
    EXPECT_EQ(ranges(), (std::vector<int>{200, 210, 60, 70, 90, 100}));

    // The key tool dragged over the preview's first pixel: the field.
    ok("/api/press", button(0));
    ok("/api/press", "{\"x\": 0, \"y\": 0}");
    const OfflineAnswer moved = served.answer(post("/api/move", "{\"x\": 0, \"y\": 0}"));
    EXPECT_EQ(moved.status, 200) << moved.body;
    ok("/api/release", "{}");
    EXPECT_EQ(ranges(), (std::vector<int>{50, 50, 50, 50, 50, 50}));
}

}  // namespace
