// The server's request handling without a socket: a connection's bytes are read by the
// server's own parser and answered by its guard and routes as a connection's thread answers
// them. For the tests and the fuzz target.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <optional>
#include <string>

namespace huesift_serve {

// One connection: what the client sent, and the answers written to it.
class OfflineConnection : public httplib::Stream {
  public:
    explicit OfflineConnection(std::string sent) : sent_(std::move(sent)) {}
    bool is_readable() const override { return at_ < sent_.size(); }
    bool is_writable() const override { return true; }
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override { return INVALID_SOCKET; }
    bool exhausted() const { return at_ >= sent_.size(); }

    // What the server wrote since the last answer was taken, the first ANSWER_LIMIT bytes.
    static constexpr size_t ANSWER_LIMIT = 1 << 16;
    std::string written;
    bool closed = false;

  private:
    std::string sent_;
    size_t at_ = 0;
};

struct OfflineAnswer {
    int status = 0;
    std::string headers;  // the status line and the headers
    std::string body;
};

struct OfflineServer : httplib::Server {
    // Reads the connection's next request and answers it; nullopt when the connection has no
    // more or the server closed it without an answer.
    std::optional<OfflineAnswer> answer_next(OfflineConnection& connection);
};

}  // namespace huesift_serve
