#include "serve/http_guard.h"

#include <algorithm>
#include <random>

#include "app/text.h"

namespace huesift_serve {
namespace {

using huesift_app::lower;

bool same_secret(const std::string& given, const std::string& expected) {
    // Every character is looked at whatever the first difference, so the time taken tells
    // nothing of how much of a guess was right.
    unsigned difference = given.size() != expected.size();
    for (size_t i = 0; i < expected.size(); ++i)
        difference |= static_cast<unsigned char>(i < given.size() ? given[i] : 0) ^
                      static_cast<unsigned char>(expected[i]);
    return difference == 0 && !expected.empty();
}

bool allowed_authority(const GuardConfig& config, const std::string& authority) {
    const std::string wanted = lower(authority);
    return std::find(config.authorities.begin(), config.authorities.end(), wanted) !=
           config.authorities.end();
}

}  // namespace

std::string make_token() {
    std::random_device source;  // the kernel's random source on Linux
    static const char digits[] = "0123456789abcdef";
    std::string token;
    for (int i = 0; i < 4; ++i) {
        uint32_t word = source();
        for (int k = 0; k < 8; ++k, word >>= 4) token += digits[word & 15];
    }
    return token;
}

std::vector<std::string> allowed_authorities(const std::string& host, int port) {
    const std::string suffix = ":" + std::to_string(port);
    std::vector<std::string> names = {"127.0.0.1" + suffix, "localhost" + suffix, "[::1]" + suffix};
    std::string own = lower(host);
    if (own.find(':') != std::string::npos && own.front() != '[') own = "[" + own + "]";
    // A wildcard address is no name a browser can use; such a server answers to the loopback
    // names only, as the Host header must name the machine the page came from.
    if (own != "0.0.0.0" && own != "[::]") {
        own += suffix;
        if (std::find(names.begin(), names.end(), own) == names.end()) names.push_back(own);
    }
    return names;
}

GuardVerdict check_request(const GuardConfig& config, const std::string& host, bool has_origin,
                           const std::string& origin, const std::string& token) {
    if (host.empty()) return {false, "no Host header"};
    if (!allowed_authority(config, host)) return {false, "Host '" + host + "' is not this server"};
    if (has_origin) {
        const std::string scheme = "http://";
        if (origin.compare(0, scheme.size(), scheme) != 0 ||
            !allowed_authority(config, origin.substr(scheme.size())))
            return {false, "Origin '" + origin + "' is not this server's page"};
    }
    if (token.empty()) return {false, "no token"};
    if (!same_secret(token, config.token)) return {false, "wrong token"};
    return {true, ""};
}

}  // namespace huesift_serve
