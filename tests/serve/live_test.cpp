// The server over real sockets on the loopback, as clients that stall, hang, flood or never go
// away meet it: every other client is still answered at once, memory stays bounded, and a stop
// ends everything at once.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/demo_frame.h"
#include "cli/cli_support.h"
#include "serve/connections.h"
#include "serve/routes.h"

namespace {

using namespace huesift_serve;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A server on a small frame, on any free port of the loopback.
struct LiveServe {
    std::unique_ptr<ServeApp> app;
    Serving serving;
    int port = -1;

    explicit LiveServe(const ConnectionLimits& limits = {}) : serving(limits) {
        ServeOptions options;
        options.input = "frame.png";
        options.module_path = HUESIFT_MODULE_PATH;
        app = open_app_on(huesift_app::make_demo_frame(32, 24), options);
        port = start_serving(serving, *app, "127.0.0.1", 0);
        EXPECT_GT(port, 0);
    }
    ~LiveServe() {
        stop_serving(serving, *app);
        close_app(*app);
    }
    const std::string& token() const { return serving.guard.token; }
    std::string host() const { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }
    std::string get(const std::string& path) const {
        return "GET " + path + (path.find('?') == std::string::npos ? "?" : "&") +
               "token=" + token() + " HTTP/1.1\r\n" + host() + "\r\n";
    }
    std::string post(const std::string& path, const std::string& body) const {
        return "POST " + path + "?token=" + token() + " HTTP/1.1\r\n" + host() +
               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    std::string state() {
        std::lock_guard<std::mutex> lock(app->mutex);
        return state_json(*app);
    }
};

// A client connection, read with a deadline.
struct Socket {
    int fd = -1;
    std::string received;  // read and not yet taken

    explicit Socket(int port) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    ~Socket() { ::close(fd); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    bool send_text(const std::string& text) {
        for (size_t at = 0; at < text.size();) {
            const ssize_t n = ::send(fd, text.data() + at, text.size() - at, MSG_NOSIGNAL);
            if (n <= 0) return false;
            at += size_t(n);
        }
        return true;
    }
    // Reads more; false at the end of the stream, an error or the deadline.
    bool read_more(Clock::time_point deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) return false;
        char buffer[65536];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        received.append(buffer, size_t(n));
        return true;
    }
    // An answer's head (status line and headers), taken; "" when none came in time.
    std::string take_head(std::chrono::milliseconds wait = 2s) {
        const Clock::time_point deadline = Clock::now() + wait;
        while (received.find("\r\n\r\n") == std::string::npos)
            if (!read_more(deadline)) return "";
        const size_t end = received.find("\r\n\r\n");
        std::string head = received.substr(0, end);
        received.erase(0, end + 4);
        return head;
    }
    // A whole answer with a Content-Length body: its head, its body taken too.
    std::string take_answer(std::chrono::milliseconds wait = 2s) {
        const std::string head = take_head(wait);
        const std::string field = "Content-Length: ";
        const size_t at = head.find(field);
        const size_t length =
            at == std::string::npos ? 0 : std::stoul(head.substr(at + field.size()));
        const Clock::time_point deadline = Clock::now() + wait;
        while (received.size() < length)
            if (!read_more(deadline)) break;
        received.erase(0, std::min(length, received.size()));
        return head;
    }
    // True when the server ends the connection before `wait` is over.
    bool ended_within(std::chrono::milliseconds wait) {
        const Clock::time_point deadline = Clock::now() + wait;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd p{fd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) return false;
            char buffer[65536];
            if (::recv(fd, buffer, sizeof buffer, 0) <= 0) return true;
        }
    }
};

int status_of(const std::string& head) {
    return head.size() > 12 ? std::atoi(head.c_str() + 9) : 0;
}

int64_t rss_kilobytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6));
    return 0;
}

// ---- Clients that stall ---------------------------------------------------------------------

// 64 connections that send a request's head a byte at a time and never finish it, half with
// the token and half without, and 64 pages' live updates: every request of another client is
// answered within a second, the live updates carry its change, and the hanging connections
// are ended however long they are fed.
TEST(LiveServer, AnswersAtOnceWhileConnectionsHangAndPagesListen) {
    ConnectionLimits limits;
    limits.request_time = 300ms;
    LiveServe served(limits);
    std::vector<std::unique_ptr<Socket>> hanging;
    for (int i = 0; i < 64; ++i) {
        hanging.push_back(std::make_unique<Socket>(served.port));
        const std::string token = i % 2 ? "?token=" + served.token() : "";
        ASSERT_TRUE(hanging.back()->send_text("GET /api/state" + token + " HTTP/1.1\r\n" +
                                              served.host() + "X-Slow: "));
    }
    std::atomic<bool> feeding{true};
    std::thread feeder([&] {
        while (feeding) {
            for (auto& socket : hanging) (void)!::send(socket->fd, "a", 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(20ms);
        }
    });

    std::vector<std::unique_ptr<Socket>> pages;
    int streaming = 0, refused = 0;
    for (int i = 0; i < 64; ++i) {
        pages.push_back(std::make_unique<Socket>(served.port));
        ASSERT_TRUE(pages.back()->send_text(served.get("/api/events")));
        const int status = status_of(pages.back()->take_head());
        streaming += status == 200;
        refused += status == 503;
    }
    EXPECT_EQ(streaming, SERVE_MAX_EVENT_STREAMS);
    EXPECT_EQ(refused, 64 - SERVE_MAX_EVENT_STREAMS);

    httplib::Client client("127.0.0.1", served.port);
    client.set_keep_alive(true);
    // The request's head and body go out at once, as a browser sends them.
    client.set_tcp_nodelay(true);
    const std::string query = "?token=" + served.token();
    for (int i = 0; i < 10; ++i) {
        const Clock::time_point start = Clock::now();
        const auto answer =
            i % 2 ? client.Get("/api/state" + query)
                  : client.Post("/api/param" + query,
                                "{\"name\":\"fuzziness\",\"value\":" + std::to_string(10 + i) + "}",
                                "application/json");
        ASSERT_TRUE(answer) << httplib::to_string(answer.error());
        EXPECT_EQ(answer->status, 200);
        EXPECT_LT(Clock::now() - start, 1s) << "request " << i;
    }
    // A page that listens hears of the change.
    const std::string last_version =
        "\"version\":" +
        std::to_string(nlohmann::json::parse(served.state())["version"].get<int>());
    Socket& listener = *pages.front();
    const Clock::time_point deadline = Clock::now() + 2s;
    while (listener.received.find(last_version) == std::string::npos)
        ASSERT_TRUE(listener.read_more(deadline)) << listener.received;

    for (auto& socket : hanging) EXPECT_TRUE(socket->ended_within(2s));
    feeding = false;
    feeder.join();
}

// A stop ends every connection at once, whatever the limits would let them wait for: a
// request's head half sent, a page listening, a connection between requests.
TEST(LiveServer, StopsAtOnceOnSigtermWithConnectionsOpen) {
    cli_test::TempDir dir;
    cli_test::write_noise_png(dir.path("plate.png"), 32, 24);
    cli_test::RunOptions options;
    options.stdout_path = dir.path("out.txt");
    cli_test::RunningHuesift server({"serve", dir.path("plate.png"), "--port", "0"}, options);
    std::string address;
    for (const Clock::time_point deadline = Clock::now() + 30s;
         address.find('\n') == std::string::npos && Clock::now() < deadline;
         std::this_thread::sleep_for(5ms))
        address = cli_test::read_file(dir.path("out.txt"));
    ASSERT_NE(address.find('\n'), std::string::npos) << "no address printed";
    const size_t colon = address.rfind(':'), slash = address.find('/', colon);
    const int port = std::stoi(address.substr(colon + 1, slash - colon - 1));
    const std::string token = address.substr(address.find("token=") + 6, 32);
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";

    Socket half(port), listening(port), idle(port);
    ASSERT_TRUE(half.send_text("GET /api/state?token=" + token + " HTTP/1.1\r\n" + host));
    ASSERT_TRUE(
        listening.send_text("GET /api/events?token=" + token + " HTTP/1.1\r\n" + host + "\r\n"));
    EXPECT_EQ(status_of(listening.take_head()), 200);
    ASSERT_TRUE(idle.send_text("GET /api/state?token=" + token + " HTTP/1.1\r\n" + host + "\r\n"));
    EXPECT_EQ(status_of(idle.take_answer()), 200);

    const Clock::time_point start = Clock::now();
    server.signal(SIGTERM);
    const cli_test::RunResult result = server.finish(30);
    const auto took = Clock::now() - start;
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // The connections' own limits are 2 s for a request and 5 s between two.
    EXPECT_LT(took, 1500ms) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                            << " ms";
    EXPECT_TRUE(half.ended_within(100ms));
    EXPECT_TRUE(listening.ended_within(100ms));
}

// Where a connection ends: after its last request, when idle, past the cap, and without the
// token, so that none is held longer than its client has a use for it.
TEST(LiveServer, EndsConnectionsAtTheirLimits) {
    ConnectionLimits limits;
    limits.requests_per_connection = 3;
    limits.idle_time = 200ms;
    limits.connections = 4;
    LiveServe served(limits);
    {
        Socket socket(served.port);
        const std::string request = served.get("/api/state");
        ASSERT_TRUE(socket.send_text(request + request + request));
        EXPECT_EQ(status_of(socket.take_answer()), 200);
        EXPECT_EQ(socket.take_answer().find("Connection: close"), std::string::npos);
        EXPECT_TRUE(closes_connection(socket.take_answer()));
        EXPECT_TRUE(socket.ended_within(1s));
    }
    {
        Socket socket(served.port);
        ASSERT_TRUE(socket.send_text("GET /api/state HTTP/1.1\r\n" + served.host() + "\r\n"));
        const std::string head = socket.take_answer();
        EXPECT_EQ(status_of(head), 403);
        EXPECT_TRUE(closes_connection(head));
        EXPECT_TRUE(socket.ended_within(1s));
    }
    {
        Socket socket(served.port);
        EXPECT_TRUE(socket.ended_within(2s));
    }
    std::vector<std::unique_ptr<Socket>> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(std::make_unique<Socket>(served.port));
        ASSERT_TRUE(held.back()->send_text("GET /"));
    }
    for (const Clock::time_point deadline = Clock::now() + 2s;
         served.serving.server.open_connections() < 4 && Clock::now() < deadline;)
        std::this_thread::sleep_for(1ms);
    Socket past(served.port);
    EXPECT_EQ(status_of(past.take_head()), 503);
    held.clear();
    for (const Clock::time_point deadline = Clock::now() + 2s;
         served.serving.server.open_connections() > 0 && Clock::now() < deadline;)
        std::this_thread::sleep_for(1ms);
    Socket again(served.port);
    ASSERT_TRUE(again.send_text(served.get("/api/state")));
    EXPECT_EQ(status_of(again.take_answer()), 200);
}

// A command without a body says so by sending no length: it is answered at once, not when the
// request's time is up, and the connection goes on.
TEST(LiveServer, AnswersACommandWithoutABodyAtOnce) {
    LiveServe served;
    Socket socket(served.port);
    const std::string undo =
        "POST /api/undo?token=" + served.token() + " HTTP/1.1\r\n" + served.host() + "\r\n";
    ASSERT_TRUE(socket.send_text(undo + undo));
    EXPECT_EQ(status_of(socket.take_answer(1s)), 200);
    EXPECT_EQ(status_of(socket.take_answer(1s)), 200);
}

// ---- Clients that flood ---------------------------------------------------------------------

// 100 MB in chunks: refused with 413 after the first 64 KB, with the rest never read.
TEST(LiveServer, RefusesAChunkedFloodWithoutHoldingIt) {
    LiveServe served;
    const std::string before = served.state();
    Socket socket(served.port);
    ASSERT_TRUE(socket.send_text("POST /api/param?token=" + served.token() + " HTTP/1.1\r\n" +
                                 served.host() + "Transfer-Encoding: chunked\r\n\r\n"));
    const int64_t rss_before = rss_kilobytes();
    std::atomic<size_t> sent{0};
    std::thread flood([&] {
        const std::string chunk = "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
        while (sent < (size_t(100) << 20) && socket.send_text(chunk)) sent += 0x10000;
    });
    const std::string head = socket.take_answer(5s);
    EXPECT_EQ(status_of(head), 413) << head;
    EXPECT_TRUE(socket.ended_within(5s));
    flood.join();
    // What the sockets' buffers took, not the flood.
    EXPECT_LT(sent, size_t(16) << 20);
    EXPECT_LT(rss_kilobytes() - rss_before, 16 * 1024);
    EXPECT_EQ(served.state(), before);
}

// ---- Clients that never stop ----------------------------------------------------------------

// A slider's every move is a change: memory stays flat however many come, over one
// keep-alive connection, once the history is full.
TEST(LiveServer, MemoryStaysFlatOverTenThousandChanges) {
    LiveServe served;
    httplib::Client client("127.0.0.1", served.port);
    client.set_keep_alive(true);
    // The request's head and body go out at once, as a browser sends them.
    client.set_tcp_nodelay(true);
    const std::string path = "/api/param?token=" + served.token();
    auto change = [&](int i) {
        const auto answer =
            client.Post(path, "{\"name\":\"fuzziness\",\"value\":" + std::to_string(i % 100) + "}",
                        "application/json");
        return answer && answer->status == 200;
    };
    for (int i = 0; i < int(SERVE_UNDO_STEPS); ++i) ASSERT_TRUE(change(i));
    const int64_t warm = rss_kilobytes();
    for (int i = 0; i < 10000; ++i) ASSERT_TRUE(change(i + 1)) << "change " << i;
    const int64_t after = rss_kilobytes();
    EXPECT_LE(after, warm + warm / 10) << warm << " kB after the warm-up, " << after << " kB after";
    EXPECT_EQ(served.app->undo.size(), SERVE_UNDO_STEPS);
}

}  // namespace
