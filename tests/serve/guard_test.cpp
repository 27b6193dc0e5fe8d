// Who may drive the server: the token, the Host header and the Origin header, decided before
// any route runs.
#include <gtest/gtest.h>

#include <set>

#include "serve/http_guard.h"

namespace {

using huesift_serve::allowed_authorities;
using huesift_serve::check_request;
using huesift_serve::GuardConfig;

const char* const TOKEN = "0123456789abcdef0123456789abcdef";

GuardConfig loopback_guard() {
    return GuardConfig{TOKEN, allowed_authorities("127.0.0.1", 8640)};
}

struct GuardCase {
    const char* name;
    const char* host;
    // Missing and empty are different cases: without the header a request can pass, while an empty
    // one is refused.
    const char* origin;  // nullptr: no Origin header
    const char* token;
    bool allowed;
};

// The wrong tokens include one that differs only in its last character, a prefix and one with a
// character added, so a comparison that stops early or ignores length fails. An Origin must match
// in scheme, host and port, with no path after it.
const GuardCase GUARD_CASES[] = {
    {"page_load_without_origin", "127.0.0.1:8640", nullptr, TOKEN, true},
    {"same_origin_command", "127.0.0.1:8640", "http://127.0.0.1:8640", TOKEN, true},
    {"localhost_name", "localhost:8640", "http://localhost:8640", TOKEN, true},
    {"host_names_are_case_blind", "LocalHost:8640", nullptr, TOKEN, true},
    {"ipv6_loopback", "[::1]:8640", "http://[::1]:8640", TOKEN, true},
    {"no_token", "127.0.0.1:8640", nullptr, "", false},
    {"wrong_token", "127.0.0.1:8640", nullptr, "0123456789abcdef0123456789abcdee", false},
    {"token_prefix", "127.0.0.1:8640", nullptr, "0123456789abcdef", false},
    {"token_with_more", "127.0.0.1:8640", nullptr, "0123456789abcdef0123456789abcdef0", false},
    {"no_host_header", "", nullptr, TOKEN, false},
    {"rebinding_name", "attacker.example:8640", nullptr, TOKEN, false},
    {"other_port", "127.0.0.1:8641", nullptr, TOKEN, false},
    {"host_without_port", "127.0.0.1", nullptr, TOKEN, false},
    {"foreign_origin", "127.0.0.1:8640", "http://attacker.example", TOKEN, false},
    {"origin_of_other_port", "127.0.0.1:8640", "http://127.0.0.1:9000", TOKEN, false},
    {"https_origin", "127.0.0.1:8640", "https://127.0.0.1:8640", TOKEN, false},
    {"opaque_origin", "127.0.0.1:8640", "null", TOKEN, false},
    {"empty_origin", "127.0.0.1:8640", "", TOKEN, false},
    {"origin_with_path", "127.0.0.1:8640", "http://127.0.0.1:8640/x", TOKEN, false},
};

// Failures name the case, not its bytes.
void PrintTo(const GuardCase& c, std::ostream* os) {
    *os << c.name;
}

class Guard : public ::testing::TestWithParam<GuardCase> {};

TEST_P(Guard, AllowsOnlyTheServersOwnPage) {
    const GuardCase& c = GetParam();
    // Whether an Origin was sent is passed as its own flag, since the text is "" both for a
    // missing header and for an empty one.
    const auto verdict = check_request(loopback_guard(), c.host, c.origin != nullptr,
                                       c.origin ? c.origin : "", c.token);
    EXPECT_EQ(verdict.allowed, c.allowed) << verdict.reason;
    // A refusal always says why, in one line.
    if (!verdict.allowed) {
        EXPECT_FALSE(verdict.reason.empty());
        EXPECT_EQ(verdict.reason.find('\n'), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Requests, Guard, ::testing::ValuesIn(GUARD_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GuardConfig, AnswersToTheChosenAddressAndTheLoopbackNames) {
    const auto own = allowed_authorities("192.0.2.7", 80);
    // Compared as sets, so the order of the list does not matter.
    EXPECT_EQ(std::set<std::string>(own.begin(), own.end()),
              (std::set<std::string>{"127.0.0.1:80", "localhost:80", "[::1]:80", "192.0.2.7:80"}));
    // A wildcard address is no name a page is loaded from.
    const auto any = allowed_authorities("0.0.0.0", 80);
    EXPECT_EQ(std::set<std::string>(any.begin(), any.end()),
              (std::set<std::string>{"127.0.0.1:80", "localhost:80", "[::1]:80"}));
    const auto six = allowed_authorities("::1", 80);
    // "::1" is already among the loopback names as "[::1]", so it adds no fourth entry.
    EXPECT_EQ(six.size(), 3u);
}

TEST(Token, IsFreshHexOfFullLength) {
    const std::string a = huesift_serve::make_token(), b = huesift_serve::make_token();
    EXPECT_EQ(a.size(), 32u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Two calls in a row must differ, which rules out a fixed token.
    EXPECT_NE(a, b);
}

}  // namespace
