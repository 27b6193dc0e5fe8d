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

    Served() {
        ServeOptions options;
        options.input = "frame.png";
        options.module_path = HUESIFT_MODULE_PATH;
        app = open_app_on(huesift_cli::make_demo_frame(32, 24), options);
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

}  // namespace
