#include "serve/connections.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>
#include <set>
#include <vector>

#include "app/text.h"
#include "serve/routes.h"

namespace huesift_serve {

using Clock = std::chrono::steady_clock;

// The connections being served, and the thread of each.
struct ConnectionBook {
    std::mutex mutex;
    std::set<socket_t> open;
    bool stopping = false;
    bool overloaded = false;  // no thread could be started: refuse
    struct Worker {
        std::thread thread;
        bool done = false;
    };
    std::list<Worker> workers;

    // False, taking nothing, when the server stops or holds its cap.
    bool enter(socket_t sock, int32_t cap) {
        std::lock_guard<std::mutex> lock(mutex);
        if (stopping || overloaded || open.size() >= size_t(cap)) return false;
        open.insert(sock);
        return true;
    }
    // Closed under the lock: a stop never shuts down a number the system has given again.
    void leave(socket_t sock) {
        std::lock_guard<std::mutex> lock(mutex);
        open.erase(sock);
        ::close(sock);
    }
};

namespace {

// Milliseconds until `deadline`, rounded up; 0 once it has passed.
int ms_until(Clock::time_point deadline) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return int(std::min<int64_t>(ms, INT32_MAX));
}

// Waits until `sock` has `events` (or has ended) or the deadline passes.
bool wait_for(socket_t sock, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{sock, events, 0};
        const int ready = ::poll(&p, 1, ms_until(deadline));
        if (ready > 0) return true;
        if (ready == 0 || errno != EINTR) return false;
    }
}

void address_of(const sockaddr_storage& address, std::string& ip, int& port) {
    char text[INET6_ADDRSTRLEN] = "";
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        port = ntohs(v4.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        port = ntohs(v6.sin6_port);
    }
    ip = text;
}

// A connection as the library's request handling reads and writes it, within the limits: each
// request's reads end at its deadline or its byte budget, each write waits `write_time` at most
// for the client to take some, and a stop (the socket shut down) ends both at once.
class ConnectionStream final : public httplib::Stream {
  public:
    ConnectionStream(socket_t sock, const ConnectionLimits& limits)
        : sock_(sock), limits_(limits), buffer_(16 * 1024) {}

    // Waits for the next request to begin; false when the connection stayed idle.
    bool await_request() {
        return begin_ < end_ || wait_for(sock_, POLLIN, Clock::now() + limits_.idle_time);
    }
    // The request's clock and budget start; its answer's head is looked at afresh.
    void begin_request() {
        deadline_ = Clock::now() + limits_.request_time;
        budget_ = limits_.request_bytes;
        head_.clear();
        head_seen_ = false;
    }
    // The answer said the connection ends with it.
    bool answer_closes() const { return closes_; }

    bool is_readable() const override {
        return begin_ < end_ || wait_for(sock_, POLLIN, deadline_);
    }
    bool is_writable() const override {
        return wait_for(sock_, POLLOUT, Clock::now() + limits_.write_time);
    }

    ssize_t read(char* ptr, size_t size) override {
        if (budget_ == 0) return -1;
        if (begin_ == end_) {
            const ssize_t got = fill();
            if (got <= 0) return got;
        }
        const size_t n = std::min({size, end_ - begin_, budget_});
        std::memcpy(ptr, buffer_.data() + begin_, n);
        begin_ += n;
        budget_ -= n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (!head_seen_) look_at_head(ptr, size);
        const Clock::time_point deadline = Clock::now() + limits_.write_time;
        for (;;) {
            if (!wait_for(sock_, POLLOUT, deadline)) return -1;
            const ssize_t sent = ::send(sock_, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent >= 0) return sent;
            if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        }
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (getpeername(sock_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            address_of(address, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (getsockname(sock_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            address_of(address, ip, port);
    }
    socket_t socket() const override { return sock_; }

  private:
    // Reads what has come, waiting until the request's deadline; 0 at the end of the stream.
    ssize_t fill() {
        begin_ = end_ = 0;
        for (;;) {
            if (!wait_for(sock_, POLLIN, deadline_)) return -1;
            const ssize_t got = ::recv(sock_, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
            if (got >= 0) {
                end_ = size_t(got);
                return got;
            }
            if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        }
    }

    // The library writes an answer's status line and headers first, after an interim answer
    // (100 Continue) when the client asked for one.
    void look_at_head(const char* ptr, size_t size) {
        constexpr size_t HEAD_LIMIT = 16 * 1024;
        head_.append(ptr, std::min(size, HEAD_LIMIT - std::min(HEAD_LIMIT, head_.size())));
        for (;;) {
            const size_t end = head_.find("\r\n\r\n");
            if (end == std::string::npos && head_.size() < HEAD_LIMIT) return;
            if (end != std::string::npos && head_.compare(0, 10, "HTTP/1.1 1") == 0) {
                head_.erase(0, end + 4);
                continue;
            }
            head_seen_ = true;
            closes_ = closes_ || closes_connection(head_.substr(0, end));
            return;
        }
    }

    socket_t sock_;
    const ConnectionLimits& limits_;
    std::vector<char> buffer_;
    size_t begin_ = 0, end_ = 0;  // what was read and not yet taken
    Clock::time_point deadline_ = Clock::now();
    size_t budget_ = 0;
    std::string head_;
    bool head_seen_ = true;
    bool closes_ = false;
};

// The accept loop's tasks: a thread for each connection, joined once done, and at the end
// every connection shut down at once and every thread joined.
class ConnectionThreads final : public httplib::TaskQueue {
  public:
    explicit ConnectionThreads(ConnectionBook& book) : book_(book) {}

    void enqueue(std::function<void()> task) override {
        std::list<ConnectionBook::Worker> finished;
        std::unique_lock<std::mutex> lock(book_.mutex);
        for (auto it = book_.workers.begin(); it != book_.workers.end();) {
            auto next = std::next(it);
            if (it->done) finished.splice(finished.end(), book_.workers, it);
            it = next;
        }
        book_.workers.emplace_back();
        auto self = std::prev(book_.workers.end());
        try {
            self->thread = std::thread([this, self, task] {
                task();
                std::lock_guard<std::mutex> done(book_.mutex);
                self->done = true;
            });
        } catch (const std::system_error&) {
            // No thread to be had: the connection is refused here, at once.
            book_.workers.erase(self);
            book_.overloaded = true;
            lock.unlock();
            task();
            lock.lock();
            book_.overloaded = false;
        }
        lock.unlock();
        // The finished ones have only their ends left to run.
        for (ConnectionBook::Worker& worker : finished) worker.thread.join();
    }

    void shutdown() override {
        std::list<ConnectionBook::Worker> workers;
        {
            std::lock_guard<std::mutex> lock(book_.mutex);
            book_.stopping = true;
            for (socket_t sock : book_.open) ::shutdown(sock, SHUT_RDWR);
            workers.swap(book_.workers);
        }
        for (ConnectionBook::Worker& worker : workers) worker.thread.join();
    }

  private:
    ConnectionBook& book_;
};

// What a connection past the cap is told before it is closed.
void refuse(socket_t sock, int32_t cap) {
    const std::string body =
        "{\"error\":\"the server holds " + std::to_string(cap) + " connections already\"}";
    const std::string answer =
        "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    // As much as the socket takes at once: a connection refused is waited for by no one.
    (void)!::send(sock, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace

bool closes_connection(const std::string& head) {
    return (huesift_app::lower(head) + "\r\n").find("\r\nconnection: close\r\n") !=
           std::string::npos;
}

ConnectionServer::ConnectionServer(const ConnectionLimits& limits)
    : limits_(limits), book_(std::make_unique<ConnectionBook>()) {
    new_task_queue = [this] { return new ConnectionThreads(*book_); };
    // What the answers' Keep-Alive header tells the client.
    set_keep_alive_timeout(std::max<time_t>(
        1, std::chrono::duration_cast<std::chrono::seconds>(limits_.idle_time).count()));
    set_keep_alive_max_count(size_t(limits_.requests_per_connection));
}

ConnectionServer::~ConnectionServer() = default;

int32_t ConnectionServer::open_connections() const {
    std::lock_guard<std::mutex> lock(book_->mutex);
    return int32_t(book_->open.size());
}

void ConnectionServer::deepen_backlog() {
    if (svr_sock_ != INVALID_SOCKET) ::listen(svr_sock_, SOMAXCONN);
}

bool ConnectionServer::process_and_close_socket(socket_t sock) {
    if (!book_->enter(sock, limits_.connections)) {
        bool stopping = false;
        {
            std::lock_guard<std::mutex> lock(book_->mutex);
            stopping = book_->stopping;
        }
        if (!stopping) refuse(sock, limits_.connections);
        ::close(sock);
        return false;
    }
    bool answered = true;
    {
        ConnectionStream stream(sock, limits_);
        for (int32_t n = 1; n <= limits_.requests_per_connection; ++n) {
            if (!stream.await_request()) break;
            stream.begin_request();
            bool closed = false;
            answered =
                process_request(stream, n == limits_.requests_per_connection, closed, nullptr);
            if (!answered || closed || stream.answer_closes()) break;
        }
    }
    book_->leave(sock);
    return answered;
}

int start_serving(Serving& serving, ServeApp& app, const std::string& host, int port) {
    serving.guard.token = make_token();
    // Before the socket is made: its options are set as it is bound. The guard learns the
    // port below, before the first request.
    install_routes(serving.server, app, serving.guard);
    const int bound = port == 0 ? serving.server.bind_to_any_port(host)
                                : (serving.server.bind_to_port(host, port) ? port : -1);
    if (bound < 0) return -1;
    serving.server.deepen_backlog();
    serving.guard.authorities = allowed_authorities(host, bound);
    serving.listening = std::thread([&serving] {
        serving.server.listen_after_bind();
        serving.listen_ended = true;
    });
    // A stop before the loop runs would find nothing to stop.
    while (!serving.server.is_running() && !serving.listen_ended)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (serving.listen_ended) {
        serving.listening.join();
        return -1;
    }
    return bound;
}

Serving::~Serving() {
    // When stop_serving was never reached (a failure on the way): the connections still end
    // at once, the live-update streams at their next beat.
    if (!listening.joinable()) return;
    server.stop();
    listening.join();
}

void stop_serving(Serving& serving, ServeApp& app) {
    {
        // Live-update streams end at once.
        std::lock_guard<std::mutex> lock(app.mutex);
        app.stopping = true;
        app.changed.notify_all();
    }
    serving.server.stop();
    if (serving.listening.joinable()) serving.listening.join();
}

}  // namespace huesift_serve
