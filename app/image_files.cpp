#include "app/image_files.h"

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>
#include <fcntl.h>
#include <sys/mman.h>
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
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "app/colour.h"
#include "app/errors.h"
#include "app/image_io.h"
#include "media/png_codec.h"

namespace huesift_app {
namespace {

using image_io::first_line;
using image_io::MemoryFile;
using image_io::QuietStderr;

namespace fs = std::filesystem;

using image_io::MAX_STREAM_BYTES;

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

// A stream's bytes in anonymous memory that grows in place: mremap moves the pages rather than
// copying them, and only the pages written are taken, so holding a stream costs what it holds.
class StreamBytes {
  public:
    StreamBytes() = default;
    StreamBytes(StreamBytes&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)),
          size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)) {}
    StreamBytes& operator=(StreamBytes&& other) noexcept {
        if (this != &other) {
            release();
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
            capacity_ = std::exchange(other.capacity_, 0);
        }
        return *this;
    }
    StreamBytes(const StreamBytes&) = delete;
    StreamBytes& operator=(const StreamBytes&) = delete;
    ~StreamBytes() { release(); }

    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    std::span<const uint8_t> bytes() const { return {data_, size_}; }

    // Doubles the room, to at most `limit` bytes in all (a page more at most); false, with
    // errno set, when the system has no memory for it or the limit is reached.
    bool grow(size_t limit) {
        const size_t page = size_t(::sysconf(_SC_PAGESIZE));
        const size_t most = (limit + page - 1) / page * page;
        const size_t wanted = std::min(most, std::max(capacity_ * 2, size_t(1) << 20));
        if (wanted <= capacity_) {
            errno = EFBIG;
            return false;
        }
        void* moved = capacity_ == 0 ? ::mmap(nullptr, wanted, PROT_READ | PROT_WRITE,
                                              MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                     : ::mremap(data_, capacity_, wanted, MREMAP_MAYMOVE);
        if (moved == MAP_FAILED) return false;
        data_ = static_cast<uint8_t*>(moved);
        capacity_ = wanted;
        return true;
    }
    uint8_t* end() { return data_ + size_; }
    size_t room() const { return capacity_ - size_; }
    void added(size_t count) { size_ += count; }

  private:
    void release() {
        if (data_) ::munmap(data_, capacity_);
        data_ = nullptr;
        size_ = capacity_ = 0;
    }

    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

using namespace std::string_view_literals;

// How every file of a format begins (bytes at an offset; `also`, when set, further on), so
// that a stream of something else is refused from its first bytes rather than read whole.
// A format may begin in several ways (byte orders, versions); formats without a fixed
// beginning (Targa, RLA) are not listed.
struct Signature {
    std::string_view format;  // OpenImageIO's name
    size_t offset;
    std::string_view bytes;
    size_t also_offset = 0;
    std::string_view also;
};

constexpr Signature starts(std::string_view format, size_t offset, std::string_view bytes) {
    return {format, offset, bytes, 0, {}};
}

constexpr Signature SIGNATURES[] = {
    starts("png", 0, "\x89PNG\r\n\x1a\n"sv),
    starts("jpeg", 0, "\xff\xd8\xff"sv),
    starts("tiff", 0, "II*\0"sv),
    starts("tiff", 0, "MM\0*"sv),
    starts("tiff", 0, "II+\0"sv),  // BigTIFF
    starts("tiff", 0, "MM\0+"sv),
    starts("openexr", 0, "v/1\x01"sv),
    starts("bmp", 0, "BM"sv),
    starts("gif", 0, "GIF87a"sv),
    starts("gif", 0, "GIF89a"sv),
    {"webp", 0, "RIFF"sv, 8, "WEBP"sv},
    starts("dpx", 0, "SDPX"sv),
    starts("dpx", 0, "XPDS"sv),
    starts("fits", 0, "SIMPLE"sv),
    starts("hdr", 0, "#?"sv),
    starts("sgi", 0, "\x01\xda"sv),
    starts("pnm", 0, "P1"sv),
    starts("pnm", 0, "P2"sv),
    starts("pnm", 0, "P3"sv),
    starts("pnm", 0, "P4"sv),
    starts("pnm", 0, "P5"sv),
    starts("pnm", 0, "P6"sv),
    starts("pnm", 0, "Pf"sv),
    starts("pnm", 0, "PF"sv),
    starts("ico", 0, "\0\0\1\0"sv),
    starts("ico", 0, "\0\0\2\0"sv),
    starts("jpeg2000", 0, "\0\0\0\x0cjP  \r\n\x87\n"sv),
    starts("jpeg2000", 0, "\xff\x4f\xff\x51"sv),
    starts("heif", 4, "ftyp"sv),
    starts("iff", 0, "FOR4"sv),
    starts("zfile", 0, "\xab\x67\x08\x2f"sv),
    starts("zfile", 0, "\x2f\x08\x67\xab"sv),
};

// Bytes enough to tell any listed format's beginning.
constexpr size_t SIGNATURE_BYTES = 16;

bool begins_with(std::span<const uint8_t> head, size_t offset, std::string_view bytes) {
    return head.size() >= offset + bytes.size() &&
           std::equal(bytes.begin(), bytes.end(), head.begin() + ptrdiff_t(offset),
                      [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
}

// False when `format` has a fixed beginning and `head` (the first bytes, or all of a shorter
// stream) is not it.
bool begins_as(const std::string& format, std::span<const uint8_t> head) {
    bool listed = false;
    for (const Signature& s : SIGNATURES) {
        if (s.format != format) continue;
        listed = true;
        if (begins_with(head, s.offset, s.bytes) &&
            (s.also.empty() || begins_with(head, s.also_offset, s.also)))
            return true;
    }
    return !listed;
}

// OpenImageIO's name for the format a reader name or extension chooses; "" when none.
std::string reader_format_name(const std::string& format) {
    auto in = OIIO::ImageInput::create(format);
    OIIO::geterror();
    return in ? in->format_name() : "";
}

// Reads the stream on `fd` to its end, never holding more than MAX_STREAM_BYTES of it (a page
// more at most), and refusing it as soon as its first bytes show it is not a `format` file.
StreamBytes read_stream(int fd, const std::string& role, const std::string& path,
                        const std::string& format) {
    StreamBytes bytes;
    bool checked = false;
    const std::string name = reader_format_name(format);
    auto check = [&] {
        checked = true;
        if (!begins_as(name, bytes.bytes()))
            throw AppError("cannot read " + role + " " + in_quotes(path) +
                           ": it is not an image in the " + name +
                           " format (it does not begin as one)");
    };
    const std::string too_large = role + " " + in_quotes(path) + " is too large (more than " +
                                  std::to_string(MAX_STREAM_BYTES >> 30) + " GiB)";
    while (true) {
        // One byte past the cap tells a stream that is too large.
        if (bytes.room() == 0 && !bytes.grow(MAX_STREAM_BYTES + 1)) {
            if (errno == EFBIG) throw AppError(too_large);
            throw AppError("cannot hold " + role + " " + in_quotes(path) +
                           " in memory: " + errno_text(errno));
        }
        ssize_t n = ::read(fd, bytes.end(), bytes.room());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            throw AppError("cannot read " + role + " " + in_quotes(path) + ": " +
                           errno_text(errno));
        if (n == 0) break;
        bytes.added(size_t(n));
        if (!checked && bytes.size() >= SIGNATURE_BYTES) check();
        if (bytes.size() > MAX_STREAM_BYTES) throw AppError(too_large);
    }
    if (bytes.size() == 0)
        throw AppError("cannot read " + role + " " + in_quotes(path) + ": it is empty");
    if (!checked) check();
    return bytes;
}

// The input's bytes when it is a stream; nothing for a regular file, which the image library
// reads by name. Refuses everything else before any library looks at it: opening with
// O_NONBLOCK returns at once even for a FIFO without a writer, and fstat tells what it is.
std::optional<StreamBytes> stream_input(const std::string& path, const std::string& role,
                                        const std::string& format) {
    const std::string named_format_hint = " (--input-format png, for example)";
    if (path == "-") {
        if (format.empty())
            throw AppError(role + " '-' is standard input: it is read only with its format named" +
                           named_format_hint);
        // Standard input from a device (/dev/zero, a terminal) or a folder holds no image.
        struct stat st;
        if (::fstat(STDIN_FILENO, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode) &&
            !S_ISSOCK(st.st_mode))
            throw AppError(role + " '-' is standard input from " + file_type_name(st.st_mode) +
                           ", not an image stream");
        return read_stream(STDIN_FILENO, role, path, format);
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT) throw AppError(role + " " + in_quotes(path) + " does not exist");
        throw AppError("cannot read " + role + " " + in_quotes(path) + ": " + errno_text(err));
    }
    struct stat st;
    const int stat_result = ::fstat(fd, &st);
    ::close(fd);
    if (stat_result != 0)
        throw AppError("cannot read " + role + " " + in_quotes(path) + ": " + errno_text(errno));
    if (S_ISREG(st.st_mode)) return std::nullopt;
    if (!S_ISFIFO(st.st_mode))
        throw AppError(role + " " + in_quotes(path) + " is " + file_type_name(st.st_mode) +
                       (S_ISDIR(st.st_mode) ? "" : ", not an image file"));
    if (format.empty())
        throw AppError(role + " " + in_quotes(path) +
                       " is a FIFO: it is read as a stream only with its format named" +
                       named_format_hint);
    // Now wait for the writer (Ctrl-C still ends the wait) and read it all.
    fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        throw AppError("cannot read " + role + " " + in_quotes(path) + ": " + errno_text(errno));
    struct stat again;
    if (::fstat(fd, &again) != 0 || !S_ISFIFO(again.st_mode) || again.st_ino != st.st_ino) {
        ::close(fd);
        throw AppError(role + " " + in_quotes(path) + " changed while it was opened");
    }
    try {
        StreamBytes bytes = read_stream(fd, role, path, format);
        ::close(fd);
        return bytes;
    } catch (...) {
        ::close(fd);
        throw;
    }
}

// An input's bytes as the checks below read them: the stream's, or the regular file's.
class InputBytes {
  public:
    InputBytes(const std::string& path, const StreamBytes* stream) : stream_(stream) {
        if (!stream_) fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    ~InputBytes() {
        if (fd_ >= 0) ::close(fd_);
    }
    InputBytes(const InputBytes&) = delete;
    InputBytes& operator=(const InputBytes&) = delete;

    // False when the file cannot be opened: the image library then says why.
    bool ok() const { return stream_ || fd_ >= 0; }
    uint64_t size() const {
        if (stream_) return stream_->size();
        struct stat st;
        return ::fstat(fd_, &st) == 0 ? uint64_t(st.st_size) : 0;
    }
    // Up to `count` bytes from `offset`, fewer at the end.
    std::string read_at(uint64_t offset, size_t count) const {
        if (stream_) {
            if (offset >= stream_->size()) return "";
            count = size_t(std::min<uint64_t>(count, stream_->size() - offset));
            return std::string(reinterpret_cast<const char*>(stream_->data()) + offset, count);
        }
        std::string bytes(count, '\0');
        size_t done = 0;
        while (done < count) {
            const ssize_t n = ::pread(fd_, bytes.data() + done, count - done, off_t(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += size_t(n);
        }
        bytes.resize(done);
        return bytes;
    }

  private:
    const StreamBytes* stream_;
    int fd_ = -1;
};

uint32_t little_endian_32(const std::string& b, size_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 |
           uint32_t(uint8_t(b[at + 2])) << 16 | uint32_t(uint8_t(b[at + 3])) << 24;
}

uint32_t big_endian_32(const std::string& b, size_t at) {
    return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 |
           uint32_t(uint8_t(b[at + 2])) << 8 | uint32_t(uint8_t(b[at + 3]));
}

// Two readers cannot be trusted with a file cut short, so those files are checked before
// and after the library opens them:

// OpenImageIO's icon reader divides by zero on an icon whose PNG image ends within its first
// chunks: an icon's PNG images are followed chunk by chunk to their end before it reads them.
bool icon_cut_short(const InputBytes& input) {
    const std::string head = input.read_at(0, 6);
    if (head.size() < 6 || head[0] || head[1] || (head[2] != 1 && head[2] != 2) || head[3])
        return false;
    const size_t count = uint8_t(head[4]) | size_t(uint8_t(head[5])) << 8;
    const std::string entries = input.read_at(6, count * 16);
    for (size_t i = 0; i + 16 <= entries.size(); i += 16) {
        uint64_t at = little_endian_32(entries, i + 12);
        if (input.read_at(at, 8) != "\x89PNG\r\n\x1a\n"sv) continue;
        at += 8;
        for (;;) {
            const std::string chunk = input.read_at(at, 8);
            if (chunk.size() < 8) return true;
            at += 12 + uint64_t(big_endian_32(chunk, 0));  // length, type, data, CRC
            if (chunk.compare(4, 4, "IEND") == 0) {
                if (at > input.size()) return true;
                break;
            }
        }
    }
    return false;
}

// The Z file reader reads whatever there is and answers success. Its header and one float a
// pixel, plain or gzipped; gzip ends with the plain size (modulo 2^32).
bool zfile_cut_short(const InputBytes& input, const OIIO::ImageSpec& layout) {
    const uint64_t plain = 136 + uint64_t(layout.width) * uint64_t(layout.height) * 4;
    const uint64_t size = input.size();
    if (input.read_at(0, 2) != "\x1f\x8b"sv) return size < plain;
    const std::string tail = size >= 4 ? input.read_at(size - 4, 4) : "";
    return tail.size() < 4 || little_endian_32(tail, 0) != uint32_t(plain);
}

// What the image library complained of since the last call (the reader's own messages, then
// its global ones), or "". Some readers report a file cut short only so, answering success
// with the missing rows black or grey.
std::string library_complaint(OIIO::ImageInput& in) {
    std::string why = in.geterror();
    const std::string global = OIIO::geterror();
    return why.empty() ? global : why;
}

// An opened image reader with whatever it reads from.
struct OpenedInput {
    std::unique_ptr<OIIO::ImageInput> in;
    StreamBytes bytes;
    std::unique_ptr<OIIO::Filesystem::IOMemReader> reader;
    std::unique_ptr<MemoryFile> memory;
};

void open_input(OpenedInput& opened, const std::string& path, const std::string& role,
                const std::string& format, std::optional<StreamBytes> stream) {
    // Ask for straight colour where the format stores it so, to keep 8-bit data exact; the
    // layout then says which of the two we got.
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto fail = [&](const std::string& why) {
        throw AppError("cannot read " + role + " " + in_quotes(path) + ": " + first_line(why));
    };
    if (stream) opened.bytes = std::move(*stream);
    const InputBytes input(path, stream ? &opened.bytes : nullptr);
    if (input.ok() && icon_cut_short(input)) fail("the icon is cut short inside its PNG image");
    OIIO::geterror();  // only what this file brings counts
    if (format.empty()) {
        opened.in = OIIO::ImageInput::open(path, &config);
        if (!opened.in) fail(OIIO::geterror());
    } else {
        opened.in = OIIO::ImageInput::create(format);
        if (!opened.in) fail(OIIO::geterror());
        std::string name = path;
        if (stream) {
            if (opened.in->supports("ioproxy")) {
                opened.reader = std::make_unique<OIIO::Filesystem::IOMemReader>(
                    opened.bytes.data(), opened.bytes.size());
                opened.in->set_ioproxy(opened.reader.get());
            } else {
                opened.memory = std::make_unique<MemoryFile>();
                if (!opened.memory->ok() || !opened.memory->fill(opened.bytes.bytes()))
                    fail("cannot hold the stream in memory: " + errno_text(errno));
                name = opened.memory->path();
            }
        }
        OIIO::ImageSpec layout;
        if (!opened.in->open(name, layout, config)) fail(opened.in->geterror());
    }
    const std::string why = library_complaint(*opened.in);
    if (!why.empty()) fail(why);
    if (input.ok() && std::string(opened.in->format_name()) == "zfile" &&
        zfile_cut_short(input, opened.in->spec()))
        fail("the file is cut short");
}

// PNG files go through the program's own codec (media/png_codec.h), which reads about twice
// and writes several times as fast as OpenImageIO's libpng, a large frame on every core; the
// pixels are the same. OpenImageIO keeps the header and the metadata, and every other format.

// Whether the codec read every pixel of an opened input into `data` as `nch` channels of
// `type`, as read_image gives them: a PNG that it takes whole, at its own depth. Anything else,
// and a file the codec refuses, is left to OpenImageIO, whose verdict stands.
bool decoded_png(OpenedInput& opened, const std::string& path, int nch, OIIO::TypeDesc type,
                 void* data) {
    const OIIO::ImageSpec& layout = opened.in->spec();
    if (std::string(opened.in->format_name()) != "png" || nch != layout.nchannels ||
        type != layout.format || !layout.channelformats.empty() ||
        (type != OIIO::TypeDesc::UINT8 && type != OIIO::TypeDesc::UINT16))
        return false;
    // A stream is in memory already; a file is read whole, as a stream may be.
    std::span<const uint8_t> bytes = opened.bytes.bytes();
    std::string file;
    if (bytes.empty()) {
        const InputBytes input(path, nullptr);
        if (!input.ok() || input.size() > MAX_STREAM_BYTES) return false;
        file = input.read_at(0, size_t(input.size()));
        bytes = {reinterpret_cast<const uint8_t*>(file.data()), file.size()};
    }
    try {
        const media::PngImage image = media::decode_png(bytes);
        const media::PngLayout expected{layout.width, layout.height, nch, int(type.size()) * 8};
        if (image.layout != expected) return false;
        if (expected.bit_depth == 8)
            std::memcpy(data, image.samples8.data(), image.samples8.size());
        else
            std::memcpy(data, image.samples16.data(), image.samples16.size() * 2);
        return true;
    } catch (const media::PngError&) {
        return false;
    }
}

// Reads channels 0 to `channels` - 1 of every pixel as `type` into `data` and closes the
// file; a complaint of the library on the way fails the read, as its failure does.
void read_pixels(OpenedInput& opened, int channels, OIIO::TypeDesc type, void* data,
                 const std::string& path, const std::string& role) {
    OIIO::ImageInput& in = *opened.in;
    const bool read = decoded_png(opened, path, channels, type, data) ||
                      in.read_image(0, 0, 0, channels, type, data);
    std::string why = library_complaint(in);
    const bool closed = in.close();
    if (why.empty()) why = library_complaint(in);
    if (!read || !closed || !why.empty())
        throw AppError("cannot read " + role + " " + in_quotes(path) + ": " + first_line(why));
}

}  // namespace

void check_reader_format(const std::string& option, const std::string& format) {
    if (!OIIO::ImageInput::create(format)) {
        OIIO::geterror();
        bad_argument(option + ": '" + format + "' is not an image format OpenImageIO reads");
    }
}

namespace {

// Refuses an input the host cannot take as a layer, naming the problem; else its colour
// channels.
std::vector<int> keyable_colour_channels(const OIIO::ImageSpec& layout, const std::string& path,
                                         const std::string& role) {
    if (layout.deep) throw AppError(role + " " + in_quotes(path) + " is a deep image");
    if (layout.depth > 1) throw AppError(role + " " + in_quotes(path) + " is a volume image");
    if (layout.width <= 0 || layout.height <= 0 || layout.nchannels <= 0)
        throw AppError(role + " " + in_quotes(path) + " has no pixels");
    check_layer_size(role, path, layout.width, layout.height);
    std::vector<int> colour = colour_channels(layout);
    if (colour.empty()) throw AppError(role + " " + in_quotes(path) + " has no colour channels");
    return colour;
}

// The space a file states: an OpenEXR header's name, else its chromaticities, else what the
// format's reader says (whose "Linear" for every OpenEXR file is only its convention).
std::string stated_space(const OIIO::ImageSpec& layout) {
    const std::string named = layout.get_string_attribute(EXR_COLOUR_ATTRIBUTE);
    if (!named.empty()) return named;
    float xy[8];
    if (layout.getattribute("chromaticities", OIIO::TypeDesc(OIIO::TypeDesc::FLOAT, 8), xy)) {
        const std::string space = space_of_chromaticities(xy);
        if (!space.empty()) return space;
    }
    return layout.get_string_attribute("oiio:ColorSpace");
}

}  // namespace

bool holds_deep_samples(const std::string& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return false;
    if (const InputBytes input(path, nullptr); input.ok() && icon_cut_short(input)) return false;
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

media::Picture read_picture_file(const std::string& path, const std::string& role,
                                 const std::string& format) {
    // Refuses what is neither a regular file nor a stream of a named format, and names a
    // missing one.
    std::optional<StreamBytes> stream = stream_input(path, role, format);
    QuietStderr quiet;
    OpenedInput opened;
    open_input(opened, path, role, format, std::move(stream));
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
    // As the file states it; the frame's reader decides what it stands for (app/colour.h).
    picture.colour_space = stated_space(layout);
    const int64_t count = picture.pixel_count();
    const int nch = layout.nchannels;
    const size_t bytes = read_as.size();
    std::vector<uint8_t> data(size_t(count) * nch * bytes);
    read_pixels(opened, nch, read_as, data.data(), path, role);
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

}  // namespace huesift_app
