// Who may drive a running `huesift serve`: only a page this server handed out, reached under a
// name this machine's loopback (or the address the user chose) answers to. Every request must
// carry the server's random token; the Host header must name an address the server listens
// on, so that a foreign name resolved to 127.0.0.1 (DNS rebinding) is refused; and a request
// that says where it comes from (Origin) must come from the server's own page, so that another
// site open in the same browser cannot send it commands.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace huesift_serve {

// 32 hex digits from the system's random source (128 bits).
std::string make_token();

struct GuardConfig {
    std::string token;
    // Host header values accepted, "name:port", lower case; made by allowed_authorities().
    std::vector<std::string> authorities;
};

// The authorities a server listening on `host` at `port` answers to: 127.0.0.1, localhost and
// [::1] with the port, plus `host` itself when it is another address or name.
std::vector<std::string> allowed_authorities(const std::string& host, int port);

struct GuardVerdict {
    bool allowed = false;
    std::string reason;  // why not, one line
};

// `host` and `origin` are the headers' values ("" when absent); `token` the request's token
// parameter ("" when absent). An absent Origin is allowed (browsers leave it out of
// same-origin navigations and reads); a present one must be "http://" plus an allowed
// authority. The token is compared in constant time.
GuardVerdict check_request(const GuardConfig& config, const std::string& host, bool has_origin,
                           const std::string& origin, const std::string& token);

}  // namespace huesift_serve
