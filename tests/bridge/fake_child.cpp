// A child that is not the bridge's, or that breaks its protocol, as FAKE_CHILD_MODE says; the
// front end must end it with one line. Each process it makes writes its pid to the file
// FAKE_CHILD_PIDS names, so that the test can see none of them is left.
//   not-ours      answers the greeting with a line of text
//   wrong-token   greets with a token it was not given
//   old-version   greets as version 0 of the protocol
//   oversized     greets, then answers with a message longer than any may be
//   garbage       greets, then answers with a reply that does not read
//   out-of-turn   greets, then answers with another request's number
//   request       greets, then answers with a request of its own
//   silent        greets, then never answers
//   exit          greets, says why on its error output and exits with status 7
//   grandchild    greets, starts a process that holds its output open, then never answers
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bridge/wire.h"

namespace {

using namespace huesift_bridge;

bool read_all(void* into, size_t size) {
    auto* p = static_cast<char*>(into);
    while (size > 0) {
        const ssize_t n = ::read(STDIN_FILENO, p, size);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void write_all(const std::string& bytes) {
    (void)!::write(STDOUT_FILENO, bytes.data(), bytes.size());
}

bool next(FrameHeader& h, std::string& payload) {
    uint8_t head[BRIDGE_HEADER_SIZE];
    if (!read_all(head, sizeof head) || !read_header(head, h).empty()) return false;
    payload.assign(h.length, '\0');
    return read_all(payload.data(), payload.size());
}

void note_pid() {
    if (const char* file = std::getenv("FAKE_CHILD_PIDS")) {
        FILE* out = std::fopen(file, "a");
        if (out == nullptr) return;
        std::fprintf(out, "%d\n", static_cast<int>(::getpid()));
        std::fclose(out);
    }
}

[[noreturn]] void forever() {
    for (;;) ::pause();
}

}  // namespace

int main() {
    note_pid();
    const std::string mode = std::getenv("FAKE_CHILD_MODE") ? std::getenv("FAKE_CHILD_MODE") : "";
    FrameHeader h;
    std::string payload;
    if (!next(h, payload)) return 1;
    if (mode == "not-ours") {
        write_all("hello, I am a program of another kind\n");
        forever();
    }
    Reader hello = reader_of(payload);
    take_u32(hello);
    std::string token = take_text(hello);
    if (mode == "wrong-token") token = "0123";
    Writer greeting;
    put_text(greeting, BRIDGE_GREETING);
    put_u32(greeting, mode == "old-version" ? 0 : BRIDGE_PROTOCOL_VERSION);
    put_text(greeting, token);
    write_all(frame(BRIDGE_REPLY, h.sequence, greeting.bytes));
    if (!next(h, payload)) return 1;

    if (mode == "oversized") {
        Writer w;
        for (uint32_t v :
             {BRIDGE_MAGIC, uint32_t{BRIDGE_REPLY}, h.sequence, BRIDGE_MESSAGE_MAX + 1})
            put_u32(w, v);
        write_all(w.bytes);
    } else if (mode == "garbage") {
        write_all(frame(BRIDGE_REPLY, h.sequence, "\x07\x01"));
    } else if (mode == "out-of-turn") {
        Writer w;
        put_u8(w, 0);
        put_u8(w, 0);
        put_text(w, "");
        put_u64(w, 0);
        write_all(frame(BRIDGE_REPLY, h.sequence + 5, w.bytes));
    } else if (mode == "request") {
        write_all(frame(BRIDGE_RENDER, h.sequence, ""));
    } else if (mode == "exit") {
        std::fprintf(stderr, "fake child: something went wrong\nfake child: giving up\n");
        return 7;
    } else if (mode == "grandchild") {
        if (::fork() == 0) {
            note_pid();
            forever();
        }
    }
    forever();
}
