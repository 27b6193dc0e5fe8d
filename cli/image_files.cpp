#include "image_files.h"

#include <OpenImageIO/imageio.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "cli_error.h"

namespace huesift_cli {
namespace {

namespace fs = std::filesystem;

// The module's rectangles are 16-bit; the pixel cap keeps a run within ordinary memory.
constexpr int32_t MAX_SIDE = 32767;
constexpr int64_t MAX_PIXELS = int64_t(1) << 26;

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
        int null_fd = ::open("/dev/null", O_WRONLY);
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

std::string in_quotes(const std::string& path) {
    return "'" + path + "'";
}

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

// A writer for the format the path's extension names, able to hold `kind`.
std::unique_ptr<OIIO::ImageOutput> open_output(const std::string& path, const std::string& role,
                                               OutputKind kind) {
    auto out = OIIO::ImageOutput::create(path);
    if (!out) {
        OIIO::geterror();
        std::string ext = fs::path(path).extension().string();
        throw CliError("cannot write " + role + " " + in_quotes(path) + ": " +
                       (ext.empty() ? std::string("no file extension to choose a format by")
                                    : "no image format for the extension '" + ext + "'"));
    }
    if (kind == OutputKind::ARGB && !out->supports("alpha"))
        throw CliError("cannot write " + role + " " + in_quotes(path) + ": the " +
                       out->format_name() + " format cannot store the alpha channel");
    return out;
}

}  // namespace

ArgbImage read_image_file(const std::string& path, const std::string& role) {
    std::error_code ec;
    auto status = fs::status(path, ec);
    if (ec || !fs::exists(status)) throw CliError(role + " " + in_quotes(path) + " does not exist");
    if (fs::is_directory(status)) throw CliError(role + " " + in_quotes(path) + " is a directory");

    // Ask for straight colour where the format stores it so, to keep 8-bit data exact; the
    // layout then says which of the two we got.
    QuietStderr quiet;
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::open(path, &config);
    if (!in)
        throw CliError("cannot read " + role + " " + in_quotes(path) + ": " +
                       first_line(OIIO::geterror()));
    const OIIO::ImageSpec layout = in->spec();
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
    const std::vector<int> colour = colour_channels(layout);
    if (colour.empty()) throw CliError(role + " " + in_quotes(path) + " has no colour channels");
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
        if (!in->read_image(0, 0, 0, nch, OIIO::TypeDesc::UINT8, data.data()))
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

StagedOutputs::~StagedOutputs() {
    for (const Staged& s : staged_) ::unlink(s.temp_path.c_str());
}

// Creates an empty, uniquely named file beside `path` that keeps its extension, so the
// format can still be chosen by name.
std::string StagedOutputs::make_temp(const std::string& path, const std::string& role) {
    fs::path target(path);
    if (target.filename().empty() || fs::is_directory(target))
        throw CliError("cannot write " + role + " " + in_quotes(path) + ": it is a directory");
    fs::path dir = target.parent_path();
    std::string ext = target.extension().string();
    std::string name = "." + target.stem().string() + ".huesift-XXXXXX" + ext;
    std::string temp = (dir.empty() ? fs::path(name) : dir / name).string();
    std::vector<char> buffer(temp.begin(), temp.end());
    buffer.push_back('\0');
    int fd = ::mkstemps(buffer.data(), static_cast<int>(ext.size()));
    if (fd < 0)
        throw CliError("cannot write " + role + " " + in_quotes(path) + ": " +
                       std::strerror(errno));
    // mkstemps makes the file private; give it the mode a plain new file would get, or the
    // mode of the file it replaces.
    struct stat existing;
    mode_t mode;
    if (::stat(path.c_str(), &existing) == 0) {
        mode = existing.st_mode & 07777;
    } else {
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    ::fchmod(fd, mode);
    ::close(fd);
    staged_.push_back({buffer.data(), path, role});
    return buffer.data();
}

// Makes the written temporary file durable before it may replace anything.
void StagedOutputs::finish_temp(const std::string& temp_path, const std::string& path,
                                const std::string& role) {
    int fd = ::open(temp_path.c_str(), O_RDONLY);
    if (fd < 0 || ::fsync(fd) != 0) {
        int err = errno;
        if (fd >= 0) ::close(fd);
        throw CliError("cannot write " + role + " " + in_quotes(path) + ": " + std::strerror(err));
    }
    ::close(fd);
}

void check_output_format(const std::string& path, const std::string& role, OutputKind kind) {
    open_output(path, role, kind);
}

void StagedOutputs::stage_image(const std::string& path, const std::string& role,
                                const ArgbImage& image, OutputKind kind) {
    auto out = open_output(path, role, kind);
    const std::string format = out->format_name();
    const int nch = kind == OutputKind::ARGB ? 4 : kind == OutputKind::RGB ? 3 : 1;

    OIIO::ImageSpec layout(image.width, image.height, nch, OIIO::TypeDesc::UINT8);
    if (kind == OutputKind::GREY) layout.channelnames = {"Y"};
    if (kind == OutputKind::ARGB) layout.alpha_channel = 3;
    // Straight alpha, stored as such where the format can say so.
    layout.attribute("oiio:UnassociatedAlpha", 1);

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
    const bool premultiply = kind == OutputKind::ARGB && format == "openexr";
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

    const std::string temp = make_temp(path, role);
    QuietStderr quiet;
    bool ok = out->open(temp, layout);
    if (ok)
        ok = premultiply ? out->write_image(OIIO::TypeDesc::FLOAT, floats.data())
                         : out->write_image(OIIO::TypeDesc::UINT8, bytes.data());
    ok = out->close() && ok;
    if (!ok)
        throw CliError("cannot write " + role + " " + in_quotes(path) + ": " +
                       first_line(out->geterror()));
    finish_temp(temp, path, role);
}

void StagedOutputs::stage_text(const std::string& path, const std::string& role,
                               const std::string& text) {
    const std::string temp = make_temp(path, role);
    int fd = ::open(temp.c_str(), O_WRONLY | O_TRUNC);
    size_t done = 0;
    while (fd >= 0 && done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    int err = errno;
    if (fd >= 0) ::close(fd);
    if (fd < 0 || done != text.size())
        throw CliError("cannot write " + role + " " + in_quotes(path) + ": " + std::strerror(err));
    finish_temp(temp, path, role);
}

void StagedOutputs::commit() {
    while (!staged_.empty()) {
        Staged s = staged_.front();
        if (::rename(s.temp_path.c_str(), s.path.c_str()) != 0)
            throw CliError("cannot write " + s.role + " " + in_quotes(s.path) + ": " +
                           std::strerror(errno));
        staged_.erase(staged_.begin());
    }
}

void check_distinct_paths(const std::string& input,
                          const std::vector<std::pair<std::string, std::string>>& outputs) {
    struct Named {
        std::string role;
        std::string path;
        bool exists;
        dev_t dev;
        ino_t ino;
        fs::path resolved;
    };
    auto describe = [](const std::string& role, const std::string& path) {
        Named n{role, path, false, 0, 0, {}};
        struct stat st;
        if (::stat(path.c_str(), &st) == 0) {
            n.exists = true;
            n.dev = st.st_dev;
            n.ino = st.st_ino;
        }
        std::error_code ec;
        n.resolved = fs::weakly_canonical(fs::absolute(path, ec), ec);
        if (ec) n.resolved = fs::absolute(path).lexically_normal();
        return n;
    };
    std::vector<Named> all{describe("INPUT", input)};
    for (const auto& [role, path] : outputs) {
        Named n = describe(role, path);
        for (const Named& earlier : all) {
            bool same = (n.exists && earlier.exists)
                            ? (n.dev == earlier.dev && n.ino == earlier.ino)
                            : n.resolved == earlier.resolved;
            if (same)
                bad_argument(role + " " + in_quotes(path) + " is the same file as " + earlier.role +
                             " " + in_quotes(earlier.path));
        }
        all.push_back(n);
    }
}

}  // namespace huesift_cli
