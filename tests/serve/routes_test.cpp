// The server's answers to requests no browser sends, read by its own parser without a socket,
// on a session of the real module.
#include "serve/routes.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <numeric>
#include <random>
#include <thread>

#include "app/demo_frame.h"
#include "app/still_run.h"
#include "serve/offline_server.h"
#include "support/case_names.h"
#include "support/child_processes.h"

namespace {

using namespace huesift_serve;
using test_support::operator<<;

const char* const TOKEN = "0123456789abcdef0123456789abcdef";

struct Served {
    std::unique_ptr<ServeApp> app;
    OfflineServer server;
    // The token and port have to match with_token and the Host lines written into the requests, or
    // a case could be refused for those instead of its own fault.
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

// Joins with ? or & depending on whether the path already has a query: /api/state becomes
// /api/state?token=..., while /api/image?view=matte&step=9 gains &token=... at its end.
std::string with_token(const std::string& path) {
    return path + (path.find('?') == std::string::npos ? "?" : "&") + "token=" + TOKEN;
}

// The length counts bytes, so the four bytes of NOT_UTF8 count as four. Text in extra must be
// whole header lines, each ending in \r\n, because Content-Length follows it directly.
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

// ---- One drag owner ----------------------------------------------------------------------

std::string from_page(const std::string& page) {
    return page.empty() ? "" : "X-Page: " + page + "\r\n";
}

// While page A drags over the preview, every change another client asks for is refused with
// 409 and leaves A's drag and values as they were; A steps and ends its drag as if alone.
TEST(DragOwner, AnotherClientsChangesAreRefusedWhileThePageDrags) {
    struct Attempt {
        const char* path;
        std::string body;
    };
    const std::vector<Attempt> attempts = {
        {"/api/press", point_body(50, 30)},
        {"/api/move", point_body(60, 30)},
        {"/api/release", "{}"},
        {"/api/param", R"({"name": "fuzziness", "value": 90})"},
        {"/api/click", R"({"view": "comp", "x": 3, "y": 3})"},
        {"/api/undo", "{}"},
    };
    // The other client names another page, or none (a script).
    for (const std::string other : {"b", ""}) {
        Served served;
        served.app->page_streams["a"] = 1;  // page A is open: its live updates are
        auto send = [&](const std::string& page, const std::string& path, const std::string& body) {
            return served.answer(post(path, body, from_page(page)));
        };
        const nlohmann::json buttons =
            nlohmann::json::parse(state_json(*served.app))["panel"]["buttons"];
        ASSERT_EQ(send("a", "/api/press",
                       point_body(buttons[0]["x"].get<int32_t>(), buttons[0]["y"].get<int32_t>()))
                      .status,
                  200);
        ASSERT_EQ(send("a", "/api/press", point_body(10, 10)).status, 200);
        ASSERT_TRUE(served.app->dragging);
        const std::string held = state_json(*served.app);
        for (const Attempt& a : attempts) {
            const OfflineAnswer answer = send(other, a.path, a.body);
            EXPECT_EQ(answer.status, 409) << "'" << other << "' " << a.path << ": " << answer.body;
            EXPECT_NE(nlohmann::json::parse(answer.body).value("error", ""), "");
        }
        EXPECT_EQ(state_json(*served.app), held) << "'" << other << "'";
        EXPECT_EQ(send("a", "/api/move", point_body(40, 20)).status, 200);
        EXPECT_EQ(send("a", "/api/release", "{}").status, 200);
        EXPECT_FALSE(served.app->dragging);
        // Once A let go, the other client's press is taken.
        EXPECT_EQ(send(other, "/api/press", point_body(10, 10)).status, 200) << "'" << other << "'";
    }
}

// A drag whose page closed (its live updates ended) is no longer held: the next change from
// another page ends it as a release would, and is made.
TEST(DragOwner, APageClosedMidDragLetsItsDragGo) {
    Served served;
    served.app->page_streams["a"] = 1;
    const nlohmann::json buttons =
        nlohmann::json::parse(state_json(*served.app))["panel"]["buttons"];
    const std::string arm =
        point_body(buttons[0]["x"].get<int32_t>(), buttons[0]["y"].get<int32_t>());
    ASSERT_EQ(served.answer(post("/api/press", arm, from_page("a"))).status, 200);
    ASSERT_EQ(served.answer(post("/api/press", point_body(10, 10), from_page("a"))).status, 200);
    EXPECT_TRUE(drag_held(*served.app));
    served.app->page_streams.erase("a");
    EXPECT_FALSE(drag_held(*served.app));
    const OfflineAnswer answer =
        served.answer(post("/api/param", R"({"name": "fuzziness", "value": 90})", from_page("b")));
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_FALSE(served.app->dragging);
    // The drag's sample is one undo step, the value another.
    EXPECT_EQ(served.app->undo.size(), 2u);
}

// ---- A bridged module whose process died -------------------------------------------------

// The module's child killed: whether a request meets it first (answered 503 with the child's
// one line) or the server's loop looks first (module_gone, with no request), the app is marked
// lost with that line (the server's loop ends on it), and every later request gets the same
// line, the guard's refusals included, without touching the session again.
class LostModule : public ::testing::TestWithParam<bool> {};

TEST_P(LostModule, IsAnswered503WithTheChildsLineFromThenOn) {
    const bool by_request = GetParam();
    ServeOptions options;
    options.input = "frame.png";
    options.module_path = HUESIFT_MODULE_PATH;
    options.child_program = HUESIFT_BRIDGE_CHILD;
    std::unique_ptr<ServeApp> app = open_app_on(huesift_app::make_demo_frame(32, 24), options);
    OfflineServer server;
    GuardConfig guard{TOKEN, allowed_authorities("127.0.0.1", 8640)};
    install_routes(server, *app, guard);
    auto answer = [&](const std::string& request) {
        OfflineConnection connection(request);
        return server.answer_next(connection).value_or(OfflineAnswer{});
    };
    EXPECT_EQ(answer(post("/api/param", R"({"name": "fuzziness", "value": 30})")).status, 200);
    EXPECT_FALSE(module_gone(*app));
    const std::vector<pid_t> children = test_support::children_running("huesift_bridge_child");
    ASSERT_EQ(children.size(), 1u);
    ::kill(children[0], SIGKILL);  // the bridge reaps it, and says how it ended

    if (by_request) {
        const OfflineAnswer failed =
            answer(post("/api/param", R"({"name": "fuzziness", "value": 40})"));
        EXPECT_EQ(failed.status, 503) << failed.body;
    } else {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!module_gone(*app) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(app->lost.load());
    EXPECT_NE(app->lost_line.find("child"), std::string::npos) << app->lost_line;
    EXPECT_NE(app->lost_line.find("signal"), std::string::npos) << app->lost_line;
    EXPECT_EQ(app->lost_line.find('\n'), std::string::npos) << app->lost_line;
    const std::string later[] = {
        "GET " + with_token("/api/state") + " HTTP/1.1\r\nHost: 127.0.0.1:8640\r\n\r\n",
        post("/api/undo", "{}"),
        "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:8640\r\n\r\n",  // no token
    };
    for (const std::string& request : later) {
        const OfflineAnswer a = answer(request);
        EXPECT_EQ(a.status, 503) << request.substr(0, 40);
        EXPECT_EQ(nlohmann::json::parse(a.body).value("error", ""), app->lost_line);
    }
    close_app(*app);
}

INSTANTIATE_TEST_SUITE_P(FoundBy, LostModule, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "a_request" : "the_servers_loop");
                         });

// ---- The readout and the histogram ---------------------------------------------------------

struct ReadoutCase {
    const char* name;
    int32_t space;
    std::vector<std::string> names;
};

class Readout : public ::testing::TestWithParam<ReadoutCase> {};

// The key eyedropper's pick at a pixel sets each range to that pixel's channel as the module
// converts it: the readout's channels are the module's own, whatever the space. The histogram
// counts every pixel once in each channel, the picked pixel's value among them.
TEST_P(Readout, ShowsTheChannelsTheModuleKeysBy) {
    const ReadoutCase& c = GetParam();
    Served served;
    auto get = [&](const std::string& path) {
        const OfflineAnswer a =
            served.answer("GET " + with_token(path) + " HTTP/1.1\r\nHost: 127.0.0.1:8640\r\n\r\n");
        EXPECT_EQ(a.status, 200) << path << ": " << a.body;
        return nlohmann::json::parse(a.body, nullptr, false);
    };
    ASSERT_EQ(served
                  .answer(post("/api/param", R"({"name": "color_space", "value": )" +
                                                 std::to_string(c.space) + "}"))
                  .status,
              200);
    const nlohmann::json buttons =
        nlohmann::json::parse(state_json(*served.app))["panel"]["buttons"];
    ASSERT_EQ(served
                  .answer(post("/api/press", point_body(buttons[0]["x"].get<int32_t>(),
                                                        buttons[0]["y"].get<int32_t>())))
                  .status,
              200);
    const int32_t x = 27, y = 5;  // the demo frame's subject
    const OfflineAnswer click =
        served.answer(post("/api/click", R"({"view": "layer", "x": 27, "y": 5})"));
    ASSERT_EQ(click.status, 200) << click.body;
    EXPECT_TRUE(nlohmann::json::parse(click.body)["sampled"].get<bool>());

    const nlohmann::json pixel = get("/api/pixel?x=27&y=5");
    EXPECT_EQ(pixel["names"].get<std::vector<std::string>>(), c.names);
    const uint8_t* stored = hostsim::pixel8(served.app->layer, x, y);
    EXPECT_EQ(pixel["stored"]["rgba"].get<std::vector<int32_t>>(),
              (std::vector<int32_t>{stored[1], stored[2], stored[3], stored[0]}));
    EXPECT_EQ(pixel["alpha"].get<int32_t>(), hostsim::pixel8(served.app->keyed, x, y)[0]);
    std::map<std::string, int32_t> values;
    for (const auto& [name, value] : huesift_session::named_values(*served.app->session))
        values[name] = value;
    const nlohmann::json histogram = get("/api/histogram");
    for (int k = 0; k < 3; ++k) {
        const int32_t channel = pixel["channels"][size_t(k)].get<int32_t>();
        const std::string n = std::to_string(k + 1);
        EXPECT_EQ(values["min" + n], channel) << c.names[size_t(k)];
        EXPECT_EQ(values["max" + n], channel) << c.names[size_t(k)];
        const std::vector<int64_t> counts =
            histogram["counts"][size_t(k)].get<std::vector<int64_t>>();
        ASSERT_EQ(counts.size(), 256u);
        EXPECT_EQ(std::accumulate(counts.begin(), counts.end(), int64_t(0)), 32 * 24);
        EXPECT_GE(counts[size_t(channel)], 1);
    }
    // A pixel outside the layer is refused.
    EXPECT_EQ(served
                  .answer("GET " + with_token("/api/pixel?x=32&y=0") +
                          " HTTP/1.1\r\nHost: 127.0.0.1:8640\r\n\r\n")
                  .status,
              400);
}

INSTANTIATE_TEST_SUITE_P(Spaces, Readout,
                         ::testing::Values(ReadoutCase{"lab", 1, {"L", "a", "b"}},
                                           ReadoutCase{"yuv", 2, {"Y", "U", "V"}},
                                           ReadoutCase{"rgb", 3, {"R", "G", "B"}}),
                         test_support::CaseName());

// A click or a rectangle in a viewer with no eyedropper armed picks nothing, says so, and
// leaves no undo step; once a tool is armed the same click samples.
TEST(NoToolArmed, AClickOrRectanglePicksNothingAndSaysSo) {
    Served served;
    const std::string before = state_json(*served.app);
    for (const std::string& command :
         {post("/api/click", R"({"view": "comp", "x": 3, "y": 3})"),
          post("/api/rect", R"({"view": "comp", "x0": 1, "y0": 1, "x1": 9, "y1": 7})")}) {
        const OfflineAnswer a = served.answer(command);
        ASSERT_EQ(a.status, 200) << a.body;
        const nlohmann::json answer = nlohmann::json::parse(a.body);
        EXPECT_FALSE(answer["sampled"].get<bool>()) << command.substr(0, 20);
        EXPECT_EQ(answer["params"], nlohmann::json::parse(before)["params"]);
        EXPECT_EQ(answer["undo"].get<int32_t>(), 0);
    }
    const nlohmann::json buttons = nlohmann::json::parse(before)["panel"]["buttons"];
    ASSERT_EQ(served
                  .answer(post("/api/press", point_body(buttons[1]["x"].get<int32_t>(),
                                                        buttons[1]["y"].get<int32_t>())))
                  .status,
              200);
    const OfflineAnswer a =
        served.answer(post("/api/rect", R"({"view": "comp", "x0": 1, "y0": 1, "x1": 9, "y1": 7})"));
    EXPECT_TRUE(nlohmann::json::parse(a.body)["sampled"].get<bool>());
    EXPECT_EQ(nlohmann::json::parse(a.body)["undo"].get<int32_t>(), 1);
}
