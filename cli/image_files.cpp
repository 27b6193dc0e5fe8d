#include "image_files.h"

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>

#include "cli_error.h"
#include "media/png_codec.h"

namespace huesift_cli {
namespace {

namespace fs = std::filesystem;

// The module's rectangles are 16-bit; the pixel cap keeps a run within ordinary memory.
constexpr int32_t MAX_SIDE = 32767;
constexpr int64_t MAX_PIXELS = int64_t(1) << 26;
// A stream is read whole before it is decoded; even a float image of the largest size fits.
constexpr size_t MAX_STREAM_BYTES = size_t(2) << 30;

// The first line of an OpenImageIO message, trimmed.
std::string first_line(std::string text) {
    auto end = text.find('\n');
    if (end != std::string::npos) text.resize(end);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    return text.empty() ? "unknown error" : text;
}

// Some format libraries print their own complaints on stderr before OpenImageIO reports the
// failure to us; the program's one line about the problem is enough, so theirs are silenced
// while a file is read or written.
class QuietStderr {
  public:
    QuietStderr() {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ >= 0 && null_fd >= 0) ::dup2(null_fd, STDERR_FILENO);
        if (null_fd >= 0) ::close(null_fd);
    }
    ~QuietStderr() {
        std::fflush(stderr);
        if (saved_ >= 0) {
            ::dup2(saved_, STDERR_FILENO);
            ::close(saved_);
        }
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

  private:
    int saved_ = -1;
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
    bool fill(const std::vector<uint8_t>& bytes) const {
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

uint8_t float_to_byte(float v) {
    if (!(v > 0.0f)) return 0;  // also NaN
    if (v >= 1.0f) return 255;
    return static_cast<uint8_t>(v * 255.0f + 0.5f);
}

// Channels that carry colour: every channel but alpha, first three; a single grey channel
// stands for all three.
std::vector<int> colour_channels(const OIIO::ImageSpec& layout) {
    std::vector<int> found;
    for (int c = 0; c < layout.nchannels && found.size() < 3; ++c)
        if (c != layout.alpha_channel) found.push_back(c);
    if (found.size() == 1 || found.size() == 2) found.assign(3, found[0]);
    return found;
}

// What a file type is called in a message.
const char* file_type_name(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

// Reads the stream on `fd` to its end.
std::vector<uint8_t> read_stream(int fd, const std::string& role, const std::string& path) {
    std::vector<uint8_t> bytes;
    size_t done = 0;
    while (true) {
        if (bytes.size() - done < (size_t(1) << 16))
            bytes.resize(std::max(bytes.size() * 2, size_t(1) << 20));
        ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            throw CliError("cannot read " + role + " " + in_quotes(path) + ": " +
                           errno_text(errno));
        if (n == 0) break;
        done += size_t(n);
        if (done > MAX_STREAM_BYTES)
            throw CliError(role + " " + in_quotes(path) + " is too large (more than " +
                           std::to_string(MAX_STREAM_BYTES >> 30) + " GiB)");
    }
    bytes.resize(done);
    if (bytes.empty())
        throw CliError("cannot read " + role + " " + in_quotes(path) + ": it is empty");
    return bytes;
}

// The input's bytes when it is a stream; nothing for a regular file, which the image library
// reads by name. Refuses everything else before any library looks at it: opening with
// O_NONBLOCK returns at once even for a FIFO without a writer, and fstat tells what it is.
std::optional<std::vector<uint8_t>> stream_input(const std::string& path, const std::string& role,
                                                 const std::string& format) {
    const std::string named_format_hint = " (--input-format png, for example)";
    if (path == "-") {
        if (format.empty())
            throw CliError(role + " '-' is standard input: it is read only with its format named" +
                           named_format_hint);
        return read_stream(STDIN_FILENO, role, path);
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT) throw CliError(role + " " + in_quotes(path) + " does not exist");
        throw CliError("cannot read " + role + " " + in_quotes(path) + ": " + errno_text(err));
    }
    struct stat st;
    const int stat_result = ::fstat(fd, &st);
    ::close(fd);
    if (stat_result != 0)
        throw CliError("cannot read " + role + " " + in_quotes(path) + ": " + errno_text(errno));
    if (S_ISREG(st.st_mode)) return std::nullopt;
    if (!S_ISFIFO(st.st_mode))
        throw CliError(role + " " + in_quotes(path) + " is " + file_type_name(st.st_mode) +
                       (S_ISDIR(st.st_mode) ? "" : ", not an image file"));
    if (format.empty())
        throw CliError(role + " " + in_quotes(path) +
                       " is a FIFO: it is read as a stream only with its format named" +
                       named_format_hint);
    // Now wait for the writer (Ctrl-C still ends the wait) and read it all.
    fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        throw CliError("cannot read " + role + " " + in_quotes(path) + ": " + errno_text(errno));
    struct stat again;
    if (::fstat(fd, &again) != 0 || !S_ISFIFO(again.st_mode) || again.st_ino != st.st_ino) {
        ::close(fd);
        throw CliError(role + " " + in_quotes(path) + " changed while it was opened");
    }
    try {
        std::vector<uint8_t> bytes = read_stream(fd, role, path);
        ::close(fd);
        return bytes;
    } catch (...) {
        ::close(fd);
        throw;
    }
}

// An opened image reader with whatever it reads from.
struct OpenedInput {
    std::unique_ptr<OIIO::ImageInput> in;
    std::vector<uint8_t> bytes;
    std::unique_ptr<OIIO::Filesystem::IOMemReader> reader;
    std::unique_ptr<MemoryFile> memory;
};

void open_input(OpenedInput& opened, const std::string& path, const std::string& role,
                const std::string& format, std::optional<std::vector<uint8_t>> stream) {
    // Ask for straight colour where the format stores it so, to keep 8-bit data exact; the
    // layout then says which of the two we got.
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto fail = [&](const std::string& why) {
        throw CliError("cannot read " + role + " " + in_quotes(path) + ": " + first_line(why));
    };
    if (format.empty()) {
        opened.in = OIIO::ImageInput::open(path, &config);
        if (!opened.in) fail(OIIO::geterror());
        return;
    }
    opened.in = OIIO::ImageInput::create(format);
    if (!opened.in) fail(OIIO::geterror());
    std::string name = path;
    if (stream) {
        opened.bytes = std::move(*stream);
        if (opened.in->supports("ioproxy")) {
            opened.reader = std::make_unique<OIIO::Filesystem::IOMemReader>(opened.bytes.data(),
                                                                            opened.bytes.size());
            opened.in->set_ioproxy(opened.reader.get());
        } else {
            opened.memory = std::make_unique<MemoryFile>();
            if (!opened.memory->ok() || !opened.memory->fill(opened.bytes))
                fail("cannot hold the stream in memory: " + errno_text(errno));
            name = opened.memory->path();
        }
    }
    OIIO::ImageSpec layout;
    if (!opened.in->open(name, layout, config)) fail(opened.in->geterror());
}

// PNG files go through the program's own codec (media/png_codec.h), which reads about twice
// and writes several times as fast as OpenImageIO's libpng, a large frame on every core; the
// pixels are the same. OpenImageIO keeps the header and the metadata, and every other format.

// The whole of a regular file, or nothing when it cannot be read (OpenImageIO then says why).
std::optional<std::vector<uint8_t>> file_bytes(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st;
    std::optional<std::vector<uint8_t>> bytes;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        bytes.emplace(size_t(st.st_size));
        for (size_t done = 0; bytes && done < bytes->size();) {
            const ssize_t n = ::read(fd, bytes->data() + done, bytes->size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0)
                bytes.reset();
            else
                done += size_t(n);
        }
    }
    ::close(fd);
    return bytes;
}

// Every pixel of an opened input as `nch` channels of `type`, as read_image gives them. A PNG
// that the codec takes whole, at its own depth, is decoded by it; anything else, and a file the
// codec refuses, is left to OpenImageIO, whose verdict stands.
bool read_pixels(OpenedInput& opened, const std::string& path, int nch, OIIO::TypeDesc type,
                 void* data) {
    OIIO::ImageInput& in = *opened.in;
    const OIIO::ImageSpec& layout = in.spec();
    const bool png_whole = std::string(in.format_name()) == "png" && nch == layout.nchannels &&
                           type == layout.format && layout.channelformats.empty() &&
                           (type == OIIO::TypeDesc::UINT8 || type == OIIO::TypeDesc::UINT16);
    if (png_whole) {
        std::optional<std::vector<uint8_t>> read;
        if (opened.bytes.empty()) read = file_bytes(path);
        const std::vector<uint8_t>* file = read ? &*read : &opened.bytes;
        try {
            const media::PngImage image = media::decode_png(*file);
            const media::PngLayout expected{layout.width, layout.height, nch, int(type.size()) * 8};
            if (image.layout == expected) {
                if (expected.bit_depth == 8)
                    std::memcpy(data, image.samples8.data(), image.samples8.size());
                else
                    std::memcpy(data, image.samples16.data(), image.samples16.size() * 2);
                return true;
            }
        } catch (const media::PngError&) {
        }
    }
    return in.read_image(0, 0, 0, nch, type, data);
}

// A PNG output of the layout's pixels, its compression as OpenImageIO's png:compressionLevel
// and png:filter would ask it of libpng (libpng's filter flags: one of them is that filter,
// several or none its choice row by row).
std::vector<uint8_t> encode_png_output(const OIIO::ImageSpec& layout, const void* samples,
                                       const std::string& role, const std::string& path) {
    media::PngPixels pixels;
    pixels.layout = {layout.width, layout.height, layout.nchannels, int(layout.format.size()) * 8};
    const size_t count = size_t(layout.width) * size_t(layout.height) * size_t(layout.nchannels);
    if (pixels.layout.bit_depth == 16)
        pixels.samples16 = {static_cast<const uint16_t*>(samples), count};
    else
        pixels.samples8 = {static_cast<const uint8_t*>(samples), count};
    media::PngEncoding encoding;
    encoding.level = layout.get_int_attribute("png:compressionLevel", 6);
    constexpr std::pair<int, media::PngFilter> LIBPNG_FILTERS[] = {
        {0x08, media::PngFilter::NONE},
        {0x10, media::PngFilter::SUB},
        {0x20, media::PngFilter::UP},
        {0x40, media::PngFilter::AVERAGE},
        {0x80, media::PngFilter::PAETH}};
    encoding.filter = media::PngFilter::ADAPTIVE;
    for (const auto& [flag, filter] : LIBPNG_FILTERS)
        if (layout.get_int_attribute("png:filter", 0) == flag) encoding.filter = filter;
    encoding.threads = int(std::max(1u, std::thread::hardware_concurrency()));
    try {
        return media::encode_png(pixels, encoding);
    } catch (const media::PngError& e) {
        throw CliError("cannot write " + role + " " + in_quotes(path) + ": " + e.what());
    }
}

// The file size limit (RLIMIT_FSIZE) guards files on disk. A memory file counts as a file
// too, so while a writer fills one the soft limit is raised to the hard one where it can be;
// the bytes meet the limit again when they are written out.
class FileSizeLimitLifted {
  public:
    explicit FileSizeLimitLifted(bool lift) {
        if (!lift || ::getrlimit(RLIMIT_FSIZE, &saved_) != 0) return;
        struct rlimit raised = saved_;
        raised.rlim_cur = saved_.rlim_max;
        lifted_ = saved_.rlim_cur != saved_.rlim_max && ::setrlimit(RLIMIT_FSIZE, &raised) == 0;
        limit_ = lifted_ ? saved_.rlim_max : saved_.rlim_cur;
    }
    ~FileSizeLimitLifted() {
        if (lifted_) ::setrlimit(RLIMIT_FSIZE, &saved_);
    }
    FileSizeLimitLifted(const FileSizeLimitLifted&) = delete;
    FileSizeLimitLifted& operator=(const FileSizeLimitLifted&) = delete;
    // Names the limit that stayed in force, or "".
    std::string limit_note() const {
        if (limit_ == RLIM_INFINITY) return "";
        return " (a file size limit of " + std::to_string(limit_) + " bytes is in force)";
    }

  private:
    struct rlimit saved_ {};
    bool lifted_ = false;
    rlim_t limit_ = RLIM_INFINITY;
};

// Whether the file reads back whole as an image of that size.
bool reads_back(const std::string& path, const std::string& format, int width, int height,
                int channels) {
    auto in = OIIO::ImageInput::create(format);
    OIIO::ImageSpec layout;
    bool ok = in && in->open(path, layout) && layout.width == width && layout.height == height &&
              layout.nchannels == channels;
    if (ok) {
        std::vector<float> pixels(size_t(width) * height * channels);
        ok = in->read_image(0, 0, 0, channels, OIIO::TypeDesc::FLOAT, pixels.data());
    }
    if (in) in->geterror();
    OIIO::geterror();
    return ok;
}

// A writer for `format` able to hold `kind`; throws naming the role and path.
std::unique_ptr<OIIO::ImageOutput> writer_for(const std::string& format, const std::string& role,
                                              const std::string& path, OutputKind kind) {
    auto out = OIIO::ImageOutput::create(format);
    if (!out) {
        OIIO::geterror();
        throw CliError("cannot write " + role + " " + in_quotes(path) + ": no image format '" +
                       format + "'");
    }
    if (kind == OutputKind::ARGB && !out->supports("alpha"))
        throw CliError("cannot write " + role + " " + in_quotes(path) + ": the " +
                       out->format_name() + " format cannot store the alpha channel");
    return out;
}

}  // namespace

void check_reader_format(const std::string& option, const std::string& format) {
    if (!OIIO::ImageInput::create(format)) {
        OIIO::geterror();
        bad_argument(option + ": '" + format + "' is not an image format OpenImageIO reads");
    }
}

void check_writer_format(const std::string& option, const std::string& format) {
    if (!OIIO::ImageOutput::create(format)) {
        OIIO::geterror();
        bad_argument(option + ": '" + format + "' is not an image format OpenImageIO writes");
    }
}

namespace {

// Refuses an input the host cannot take as a layer, naming the problem; else its colour
// channels.
std::vector<int> keyable_colour_channels(const OIIO::ImageSpec& layout, const std::string& path,
                                         const std::string& role) {
    if (layout.deep) throw CliError(role + " " + in_quotes(path) + " is a deep image");
    if (layout.depth > 1) throw CliError(role + " " + in_quotes(path) + " is a volume image");
    if (layout.width <= 0 || layout.height <= 0 || layout.nchannels <= 0)
        throw CliError(role + " " + in_quotes(path) + " has no pixels");
    if (layout.width > MAX_SIDE || layout.height > MAX_SIDE ||
        int64_t(layout.width) * layout.height > MAX_PIXELS)
        throw CliError(role + " " + in_quotes(path) + " is too large (" +
                       std::to_string(layout.width) + " x " + std::to_string(layout.height) +
                       "; at most " + std::to_string(MAX_SIDE) + " a side and " +
                       std::to_string(MAX_PIXELS) + " pixels)");
    std::vector<int> colour = colour_channels(layout);
    if (colour.empty()) throw CliError(role + " " + in_quotes(path) + " has no colour channels");
    return colour;
}

}  // namespace

ArgbImage read_image_file(const std::string& path, const std::string& role,
                          const std::string& format) {
    std::optional<std::vector<uint8_t>> stream = stream_input(path, role, format);
    QuietStderr quiet;
    OpenedInput opened;
    open_input(opened, path, role, format, std::move(stream));
    OIIO::ImageInput* in = opened.in.get();
    const OIIO::ImageSpec layout = in->spec();
    const std::vector<int> colour = keyable_colour_channels(layout, path, role);
    const int alpha = layout.alpha_channel;
    const bool straight = layout.get_int_attribute("oiio:UnassociatedAlpha", 0) != 0;
    const bool premultiplied = alpha >= 0 && !straight;

    const int64_t count = int64_t(layout.width) * layout.height;
    // Only the channels up to the last one used are read.
    int nch = std::max(alpha, *std::max_element(colour.begin(), colour.end())) + 1;
    ArgbImage image;
    image.width = layout.width;
    image.height = layout.height;
    image.pixels.resize(count * 4);

    if (layout.format == OIIO::TypeDesc::UINT8) {
        std::vector<uint8_t> data(count * nch);
        if (!read_pixels(opened, path, nch, OIIO::TypeDesc::UINT8, data.data()))
            throw CliError("cannot read " + role + " " + in_quotes(path) + ": " +
                           first_line(in->geterror()));
        for (int64_t i = 0; i < count; ++i) {
            const uint8_t* s = &data[i * nch];
            uint8_t* d = &image.pixels[i * 4];
            const unsigned a = alpha >= 0 ? s[alpha] : 255;
            d[0] = static_cast<uint8_t>(a);
            for (int k = 0; k < 3; ++k) {
                unsigned c = s[colour[k]];
                if (premultiplied && a > 0 && a < 255) c = std::min(255u, (c * 255 + a / 2) / a);
                d[1 + k] = static_cast<uint8_t>(c);
            }
        }
    } else {
        std::vector<float> data(count * nch);
        if (!in->read_image(0, 0, 0, nch, OIIO::TypeDesc::FLOAT, data.data()))
            throw CliError("cannot read " + role + " " + in_quotes(path) + ": " +
                           first_line(in->geterror()));
        for (int64_t i = 0; i < count; ++i) {
            const float* s = &data[i * nch];
            uint8_t* d = &image.pixels[i * 4];
            float a = alpha >= 0 ? s[alpha] : 1.0f;
            if (!(a > 0.0f)) a = 0.0f;
            if (a > 1.0f) a = 1.0f;
            d[0] = float_to_byte(a);
            for (int k = 0; k < 3; ++k) {
                float c = s[colour[k]];
                if (premultiplied && a > 0.0f) c /= a;
                d[1 + k] = float_to_byte(c);
            }
        }
    }
    in->close();
    return image;
}

std::string output_format(const std::string& path, const std::string& role, OutputKind kind,
                          const std::string& named) {
    const std::string ext = path == "-" ? "" : fs::path(path).extension().string();
    std::string format;
    if (!ext.empty()) {
        if (auto by_name = OIIO::ImageOutput::create(path)) format = by_name->format_name();
        OIIO::geterror();
    }
    if (format.empty() && !named.empty()) format = named;
    if (format.empty()) {
        const std::string why =
            path == "-" ? "standard output takes the format named with --output-format"
            : ext.empty()
                ? "no file extension to choose a format by (or name one with --output-format)"
                : "no image format for the extension '" + ext + "'";
        throw CliError("cannot write " + role + " " + in_quotes(path) + ": " + why);
    }
    return writer_for(format, role, path, kind)->format_name();
}

namespace {

// Encodes an image through `out` into memory, the pixels `samples` of `type` in `layout`'s
// channels: through an I/O proxy where the writer takes one, else through a memory file it opens
// by name. Either way no disk is involved yet; the bytes reach it through the program's own
// checked writes. `raw_bytes` is the pixels' size, room enough for most files: pages never
// written are never taken, so the buffer grows without copying.
std::vector<uint8_t> encode_in_memory(std::unique_ptr<OIIO::ImageOutput> out,
                                      const OIIO::ImageSpec& layout, size_t raw_bytes,
                                      const std::string& role, const std::string& path,
                                      OIIO::TypeDesc type, const void* samples) {
    const std::string format_name = out->format_name();
    if (format_name == "png" && (type == OIIO::TypeDesc::UINT8 || type == OIIO::TypeDesc::UINT16))
        return encode_png_output(layout, samples, role, path);
    std::vector<uint8_t> encoded;
    encoded.reserve(raw_bytes + (size_t(1) << 20));
    OIIO::Filesystem::IOVecOutput vector_output(encoded);
    const bool proxied = out->supports("ioproxy");
    MemoryFile memory;
    std::string name = "huesift-output";
    if (proxied) {
        out->set_ioproxy(&vector_output);
    } else {
        if (!memory.ok())
            throw CliError("cannot write " + role + " " + in_quotes(path) +
                           ": no memory file to encode into: " + errno_text(errno));
        name = memory.path();
    }
    std::string why;
    {
        QuietStderr quiet;
        FileSizeLimitLifted lifted(!proxied);
        bool ok = out->open(name, layout);
        if (ok) ok = out->write_image(type, samples);
        ok = out->close() && ok;
        if (!ok) why = first_line(out->geterror());
        // Some writers finish their file only when they go.
        out.reset();
        if (why.empty() && !proxied) {
            if (!memory.contents(encoded))
                why = "cannot read back the encoded image: " + errno_text(errno);
            // These writers do not all check their own writes: what they wrote must read
            // back whole.
            else if (!reads_back(memory.path(), format_name, layout.width, layout.height,
                                 layout.nchannels))
                why = "the " + format_name + " writer made a file that does not read back" +
                      lifted.limit_note();
        }
    }
    if (why.empty() && encoded.empty()) why = "the " + format_name + " writer produced no data";
    if (!why.empty()) throw CliError("cannot write " + role + " " + in_quotes(path) + ": " + why);
    return encoded;
}

}  // namespace

std::vector<uint8_t> encode_image(const ArgbImage& image, OutputKind kind,
                                  const std::string& format, const std::string& role,
                                  const std::string& path) {
    auto out = writer_for(format, role, path, kind);
    const std::string format_name = out->format_name();
    const int nch = kind == OutputKind::ARGB ? 4 : kind == OutputKind::RGB ? 3 : 1;

    OIIO::ImageSpec layout(image.width, image.height, nch, OIIO::TypeDesc::UINT8);
    if (kind == OutputKind::GREY) layout.channelnames = {"Y"};
    if (kind == OutputKind::ARGB) layout.alpha_channel = 3;
    // Straight alpha, stored as such where the format can say so.
    layout.attribute("oiio:UnassociatedAlpha", 1);
    if (format == "png") {
        layout.attribute("png:compressionLevel", PNG_COMPRESSION_DEFAULT);
        layout.attribute("png:filter", PNG_FILTER_DEFAULT);
    }

    const int64_t count = int64_t(image.width) * image.height;
    std::vector<uint8_t> bytes(count * nch);
    for (int64_t i = 0; i < count; ++i) {
        const uint8_t* s = &image.pixels[i * 4];
        uint8_t* d = &bytes[i * nch];
        if (kind == OutputKind::GREY) {
            d[0] = s[0];
        } else {
            d[0] = s[1];
            d[1] = s[2];
            d[2] = s[3];
            if (kind == OutputKind::ARGB) d[3] = s[0];
        }
    }

    // OpenEXR holds premultiplied colour in half floats by convention.
    const bool premultiply = kind == OutputKind::ARGB && format_name == "openexr";
    std::vector<float> floats;
    if (premultiply) {
        layout.set_format(OIIO::TypeDesc::HALF);
        floats.resize(bytes.size());
        for (int64_t i = 0; i < count; ++i) {
            const float a = bytes[i * 4 + 3] / 255.0f;
            for (int k = 0; k < 3; ++k) floats[i * 4 + k] = bytes[i * 4 + k] / 255.0f * a;
            floats[i * 4 + 3] = a;
        }
    }

    const size_t raw = bytes.size() * (premultiply ? 2 : 1);
    return encode_in_memory(std::move(out), layout, raw, role, path,
                            premultiply ? OIIO::TypeDesc::FLOAT : OIIO::TypeDesc::UINT8,
                            premultiply ? static_cast<const void*>(floats.data()) : bytes.data());
}

bool holds_deep_samples(const std::string& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return false;
    QuietStderr quiet;
    auto in = OIIO::ImageInput::open(path);
    if (!in) {
        OIIO::geterror();
        return false;
    }
    const OIIO::ImageSpec& layout = in->spec();
    bool deep = layout.format.basetype != OIIO::TypeDesc::UINT8;
    for (const OIIO::TypeDesc& t : layout.channelformats)
        deep = deep || t.basetype != OIIO::TypeDesc::UINT8;
    in->close();
    return deep;
}

media::Picture read_picture_file(const std::string& path, const std::string& role) {
    stream_input(path, role, "");  // refuses what is not a regular file, names a missing one
    QuietStderr quiet;
    OpenedInput opened;
    open_input(opened, path, role, "", std::nullopt);
    OIIO::ImageInput* in = opened.in.get();
    const OIIO::ImageSpec layout = in->spec();
    const std::vector<int> colour = keyable_colour_channels(layout, path, role);
    const int alpha = layout.alpha_channel;
    const bool straight = layout.get_int_attribute("oiio:UnassociatedAlpha", 0) != 0;

    // The widest channel decides the type: a file may mix them (EXR), and none is narrowed.
    OIIO::TypeDesc widest = layout.format;
    for (const OIIO::TypeDesc& t : layout.channelformats)
        if (t.size() > widest.size() || t.is_floating_point()) widest = t;
    media::SampleType type = media::SampleType::UINT16;
    OIIO::TypeDesc read_as = OIIO::TypeDesc::UINT16;
    if (widest == OIIO::TypeDesc::UINT8 || widest == OIIO::TypeDesc::INT8) {
        type = media::SampleType::UINT8;
        read_as = OIIO::TypeDesc::UINT8;
    } else if (widest == OIIO::TypeDesc::HALF) {
        type = media::SampleType::HALF;
        read_as = OIIO::TypeDesc::HALF;
    } else if (widest.is_floating_point()) {
        type = media::SampleType::FLOAT;
        read_as = OIIO::TypeDesc::FLOAT;
    }
    media::Picture picture = media::make_picture(layout.width, layout.height, type);
    picture.has_alpha = alpha >= 0;
    picture.premultiplied = alpha >= 0 && !straight;
    const int64_t count = picture.pixel_count();
    const int nch = layout.nchannels;
    const size_t bytes = read_as.size();
    std::vector<uint8_t> data(size_t(count) * nch * bytes);
    if (!read_pixels(opened, path, nch, read_as, data.data()))
        throw CliError("cannot read " + role + " " + in_quotes(path) + ": " +
                       first_line(in->geterror()));
    in->close();
    // Opaque: 1.0 or the type's largest value.
    auto copy = [&](auto* samples, auto opaque) {
        using T = std::remove_pointer_t<decltype(samples)>;
        const T* s = reinterpret_cast<const T*>(data.data());
        for (int64_t i = 0; i < count; ++i) {
            for (int k = 0; k < 3; ++k) samples[i * 4 + k] = s[i * nch + colour[k]];
            samples[i * 4 + 3] = alpha >= 0 ? s[i * nch + alpha] : static_cast<T>(opaque);
        }
    };
    switch (type) {
        case media::SampleType::UINT8:
            copy(picture.samples8.data(), 255);
            break;
        case media::SampleType::UINT16:
            copy(picture.samples16.data(), 65535);
            break;
        case media::SampleType::HALF:
            copy(picture.samples16.data(), 0x3c00);  // 1.0 as a half
            break;
        case media::SampleType::FLOAT:
            copy(picture.samples32.data(), 1.0f);
            break;
    }
    return picture;
}

std::vector<media::SampleType> format_sample_types(const std::string& format) {
    using media::SampleType;
    if (format == "png" || format == "dpx" || format == "pnm" || format == "sgi")
        return {SampleType::UINT16, SampleType::UINT8};
    if (format == "openexr") return {SampleType::FLOAT, SampleType::HALF};
    if (format == "tiff" || format == "fits")
        return {SampleType::FLOAT, SampleType::HALF, SampleType::UINT16, SampleType::UINT8};
    return {SampleType::UINT8};
}

int format_alpha_convention(const std::string& format) {
    if (format == "openexr") return 1;
    if (format == "tiff") return 0;
    return -1;
}

std::vector<uint8_t> encode_picture(const media::Picture& picture, const std::string& format,
                                    int compression, int png_filter, const std::string& role,
                                    const std::string& path) {
    auto out = writer_for(format, role, path, OutputKind::ARGB);
    OIIO::TypeDesc type = OIIO::TypeDesc::UINT8;
    const void* samples = picture.samples8.data();
    switch (picture.type) {
        case media::SampleType::UINT8:
            break;
        case media::SampleType::UINT16:
            type = OIIO::TypeDesc::UINT16;
            samples = picture.samples16.data();
            break;
        case media::SampleType::HALF:
            type = OIIO::TypeDesc::HALF;
            samples = picture.samples16.data();
            break;
        case media::SampleType::FLOAT:
            type = OIIO::TypeDesc::FLOAT;
            samples = picture.samples32.data();
            break;
    }
    OIIO::ImageSpec layout(picture.width, picture.height, 4, type);
    layout.alpha_channel = 3;
    layout.attribute("oiio:UnassociatedAlpha", picture.premultiplied ? 0 : 1);
    if (compression >= 0) layout.attribute("png:compressionLevel", compression);
    if (png_filter > 0) layout.attribute("png:filter", png_filter);

    const size_t raw = size_t(picture.pixel_count()) * 4 * type.size();
    return encode_in_memory(std::move(out), layout, raw, role, path, type, samples);
}

}  // namespace huesift_cli
