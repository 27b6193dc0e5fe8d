// The server's answers to requests no browser sends, read by its own parser without a socket,
// on a session of the real module.
#include "serve/routes.h"

#include <gtest/gtest.h>

#include "cli/demo_frame.h"
#include "serve/offline_server.h"

namespace {

using namespace huesift_serve;

const char* const TOKEN = "0123456789abcdef0123456789abcdef";

struct Served {
    std::unique_ptr<ServeApp> app;
    OfflineServer server;
    GuardConfig guard{TOKEN, allowed_authorities("127.0.0.1", 8640)};

    explicit Served(hostsim::RgbaImage frame = huesift_cli::make_demo_frame(32, 24)) {
        ServeOptions options;
        options.input = "frame.png";
        options.module_path = HUESIFT_MODULE_PATH;
        app = open_app_on(std::move(frame), options);
        install_routes(server, *app, guard);
    }
    ~Served() { close_app(*app); }

    OfflineAnswer answer(const std::string& request) {
        OfflineConnection connection(request);
        std::optional<OfflineAnswer> answer = server.answer_next(connection);
        EXPECT_TRUE(answer.has_value()) << request;
        return answer.value_or(OfflineAnswer{});
    }
};

struct RawCase {
    const char* name;
    std::string request;
    int status;
};

std::string with_token(const std::string& path) {
    return path + (path.find('?') == std::string::npos ? "?" : "&") + "token=" + TOKEN;
}

std::string post(const std::string& path, const std::string& body, const std::string& extra = "") {
    return "POST " + with_token(path) + " HTTP/1.1\r\nHost: 127.0.0.1:8640\r\n" + extra +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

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
        RawCase{"body_too_large", post("/api/param", std::string(SERVE_MAX_BODY + 1, ' ')), 413},
        RawCase{"number_too_large_for_any_parameter",
                post("/api/param", "{\"name\": \"min1\", \"value\": 18446744073709551615}"), 400},
        RawCase{"step_out_of_range",
                "GET " + with_token("/api/image?view=matte&step=9") +
                    " HTTP/1.1\r\nHost: 127.0.0.1:8640\r\n\r\n",
                400}),
    [](const auto& info) { return std::string(info.param.name); });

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
