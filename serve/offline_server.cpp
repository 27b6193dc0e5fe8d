/*
 * Runs HTTP requests from a string of client bytes through the library's own request handling and
 * splits what it writes into status, headers and body. The read position carries over between
 * answer_next calls, so several requests in one string are answered in turn.
 */
#include "serve/offline_server.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "serve/connections.h"

namespace huesift_serve {

ssize_t OfflineConnection::read(char* ptr, size_t size) {
    // Once the bytes run out this is 0, which the parser takes as the end of the stream.
    const size_t n = std::min(size, sent_.size() - at_);
    std::memcpy(ptr, sent_.data() + at_, n);
    at_ += n;
    return static_cast<ssize_t>(n);
}

ssize_t OfflineConnection::write(const char* ptr, size_t size) {
    if (written.size() < ANSWER_LIMIT)
        written.append(ptr, std::min(size, ANSWER_LIMIT - written.size()));
    // Reports the full size even when bytes past ANSWER_LIMIT were dropped, so the server doesn't
    // see a failed write.
    return static_cast<ssize_t>(size);
}

void OfflineConnection::get_remote_ip_and_port(std::string& ip, int& port) const {
    ip = "127.0.0.1";
    port = 40000;
}

void OfflineConnection::get_local_ip_and_port(std::string& ip, int& port) const {
    ip = "127.0.0.1";
    port = 8640;
}

std::optional<OfflineAnswer> OfflineServer::answer_next(OfflineConnection& connection) {
    if (connection.closed || connection.exhausted()) return std::nullopt;
    connection.written.clear();
    process_request(connection, false, connection.closed, nullptr);
    std::string text = connection.written;
    const std::string prefix = "HTTP/1.1 ";
    // An interim answer (100 Continue) comes before the answer.
    while (text.compare(0, prefix.size() + 1, prefix + "1") == 0 &&
           text.find("\r\n\r\n") != std::string::npos)
        text.erase(0, text.find("\r\n\r\n") + 4);
    if (text.compare(0, prefix.size(), prefix) != 0 || text.size() < prefix.size() + 3)
        return std::nullopt;
    OfflineAnswer answer;
    answer.status = std::atoi(text.c_str() + prefix.size());
    const size_t end = text.find("\r\n\r\n");
    // With no blank line, end is npos: all the text becomes headers and the body stays empty.
    answer.headers = text.substr(0, end);
    if (end != std::string::npos) answer.body = text.substr(end + 4);
    // As a connection's thread ends the connection after such an answer.
    if (closes_connection(answer.headers)) connection.closed = true;
    return answer;
}

}  // namespace huesift_serve
