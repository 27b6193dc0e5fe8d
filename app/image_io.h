// What reading and writing image files share (image_files.cpp, image_encode.cpp, and for its
// limits image_formats.cpp): the image library's messages on one line, its own complaints
// silenced, and files in memory it opens by name. The image files' own, not for their users.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace huesift_app::image_io {

// The module's rectangles are 16-bit; the pixel cap keeps a run within ordinary memory.
constexpr int32_t MAX_SIDE = 32767;
constexpr int64_t MAX_PIXELS = int64_t(1) << 26;
// A stream is read whole before it is decoded; even a float image of the largest size fits.
constexpr size_t MAX_STREAM_BYTES = size_t(2) << 30;

// The first line of an OpenImageIO message, trimmed.
inline std::string first_line(std::string text) {
    auto end = text.find('\n');
    if (end != std::string::npos) text.resize(end);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    return text.empty() ? "unknown error" : text;
}

// Some format libraries print their own complaints on stderr before OpenImageIO reports the
// failure to us; the program's one line about the problem is enough, so theirs are silenced
// while a file is read or written. Descriptor 2 is the whole process's: the first of the
// sections alive at once (a shot reads and writes on several threads) points it elsewhere and
// the last gives it back, and the program's own lines meanwhile go to the descriptor it was
// (app/cancel.h's message_fd).
class QuietStderr {
  public:
    QuietStderr() {
        std::lock_guard<std::mutex> lock(mutex());
        if (sections()++ > 0) return;
        std::fflush(stderr);
        saved() = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
        int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved() >= 0 && null_fd >= 0) ::dup2(null_fd, STDERR_FILENO);
        if (null_fd >= 0) ::close(null_fd);
    }
    ~QuietStderr() {
        std::lock_guard<std::mutex> lock(mutex());
        if (--sections() > 0) return;
        std::fflush(stderr);
        if (saved() >= 0) {
            ::dup2(saved(), STDERR_FILENO);
            ::close(saved());
        }
        saved() = -1;
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

  private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static int& sections() {
        static int n = 0;
        return n;
    }
    static int& saved() {
        static int fd = -1;
        return fd;
    }
};

// A file in memory that the image library opens by name: the way in and out for the formats
// whose readers and writers take no I/O proxy.
class MemoryFile {
  public:
    MemoryFile() : fd_(::memfd_create("huesift", MFD_CLOEXEC)) {}
    ~MemoryFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    bool ok() const { return fd_ >= 0; }
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }
    bool fill(std::span<const uint8_t> bytes) const {
        return whole(bytes.size(), [&](size_t done) {
            return ::pwrite(fd_, bytes.data() + done, bytes.size() - done, off_t(done));
        });
    }
    bool contents(std::vector<uint8_t>& bytes) const {
        struct stat st;
        if (::fstat(fd_, &st) != 0) return false;
        bytes.resize(size_t(st.st_size));
        return whole(bytes.size(), [&](size_t done) {
            return ::pread(fd_, bytes.data() + done, bytes.size() - done, off_t(done));
        });
    }

  private:
    // Repeats `transfer(done)` (a pread or pwrite from offset `done`) until `size` bytes went.
    template <typename Transfer>
    static bool whole(size_t size, Transfer transfer) {
        for (size_t done = 0; done < size;) {
            const ssize_t n = transfer(done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += size_t(n);
        }
        return true;
    }

    int fd_;
};

}  // namespace huesift_app::image_io
