// How `huesift serve` holds its connections, so that no client can stall another: each
// connection has a thread of its own, up to a cap (past it a connection is answered 503 and
// closed), so that a page's live updates and a client that sends slowly hold only their own; a
// request must come whole within a short time of its first byte and within a byte budget, else
// its connection ends; an idle connection is closed, and one answers a bounded number of
// requests; a stop ends every connection at once. Requests are parsed, routed and answered by
// the library's own handling (as OfflineServer does without a socket), over a stream that keeps
// these limits.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>

#include "serve/http_guard.h"
#include "serve/serve_app.h"

namespace huesift_serve {

struct ConnectionLimits {
    int32_t connections = 256;  // open at once
    // A request's head and body, from its first byte: a browser sends one at once.
    std::chrono::milliseconds request_time{2000};
    // Without a request, before the first and between two.
    std::chrono::milliseconds idle_time{5000};
    // For each piece of an answer to be taken: a page reads its pictures as they come.
    std::chrono::milliseconds write_time{5000};
    // A request's head and body as sent (chunks' framing included): the head is within the
    // library's 8 KB lines, the body within SERVE_MAX_BODY.
    size_t request_bytes = size_t(256) << 10;
    int32_t requests_per_connection = 1000;
};

struct ConnectionBook;

class ConnectionServer : public httplib::Server {
  public:
    explicit ConnectionServer(const ConnectionLimits& limits = {});
    ~ConnectionServer() override;
    ConnectionServer(const ConnectionServer&) = delete;
    ConnectionServer& operator=(const ConnectionServer&) = delete;

    // Connections open now, refused ones not counted.
    int32_t open_connections() const;
    // After binding: the system queues as many connections as it will take, not the library's
    // five, so that a burst of them (a page's requests, or a flood) is taken at once rather than
    // by the clients' retries a second later.
    void deepen_backlog();

  private:
    // The library's accept loop hands each connection here, on a thread of the connection's
    // own (new_task_queue).
    bool process_and_close_socket(socket_t sock) override;

    ConnectionLimits limits_;
    std::unique_ptr<ConnectionBook> book_;
};

// A server listening on a thread of its own, over the session of `app`.
struct Serving {
    explicit Serving(const ConnectionLimits& limits = {}) : server(limits) {}
    ~Serving();
    Serving(const Serving&) = delete;
    Serving& operator=(const Serving&) = delete;
    ConnectionServer server;
    GuardConfig guard;
    std::thread listening;
    std::atomic<bool> listen_ended{false};  // the accept loop gave up (or was stopped)
};

// Installs the routes and listens on `host`:`port` (0: any free port) with a fresh token;
// returns the port once connections are taken, or -1 when the address cannot be used.
int start_serving(Serving& serving, ServeApp& app, const std::string& host, int port);
// Ends every live-update stream and connection at once and stops listening.
void stop_serving(Serving& serving, ServeApp& app);

// Whether an answer's status line and headers end its connection (Connection: close).
bool closes_connection(const std::string& head);

}  // namespace huesift_serve
