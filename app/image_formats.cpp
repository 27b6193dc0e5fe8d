// The functions of image_files.h as the program calls them: PNG files of 8 or 16 bits read and
// written here, by the program's own codec, and every other format through the image library,
// loaded the first time one is needed (image_library.h). What a PNG reads as here is what the
// library reads it as: the same decoder, after the same checks; a file it does not take whole
// (a palette, tRNS, interlacing, anything malformed) goes to the library, whose verdict stands.
#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string_view>

#include "app/colour.h"
#include "app/core_budget.h"
#include "app/errors.h"
#include "app/image_files.h"
#include "app/image_io.h"
#include "app/image_library.h"
#include "media/png_codec.h"

namespace huesift_app {
namespace {

namespace fs = std::filesystem;
using namespace std::string_view_literals;

constexpr std::string_view PNG_SIGNATURE = "\x89PNG\r\n\x1a\n"sv;
// The signature, IHDR's length and name, its width, height, bit depth and colour type.
constexpr size_t PNG_HEADER_BYTES = 26;

uint32_t big_endian_32(const uint8_t* b) {
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
}

// The start of a regular file, or of nothing else (a stream is the library's to read).
std::string regular_file_head(const std::string& path, size_t bytes, size_t& size) {
    struct stat st;
    if (path == "-" || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
    size = size_t(st.st_size);
    std::ifstream in(path, std::ios::binary);
    std::string head(std::min(bytes, size), '\0');
    if (!in.read(head.data(), std::streamsize(head.size()))) return "";
    return head;
}

struct PngHeader {
    int32_t width = 0, height = 0;
    int bit_depth = 0;
};

// The header of a PNG file, when `head` starts one.
std::optional<PngHeader> png_header(std::string_view head) {
    if (head.size() < PNG_HEADER_BYTES || head.substr(0, 8) != PNG_SIGNATURE ||
        head.substr(12, 4) != "IHDR"sv)
        return std::nullopt;
    const auto* b = reinterpret_cast<const uint8_t*>(head.data());
    const uint32_t width = big_endian_32(b + 16), height = big_endian_32(b + 20);
    if (width == 0 || height == 0 || width > uint32_t(image_io::MAX_SIDE) ||
        height > uint32_t(image_io::MAX_SIDE) || int64_t(width) * height > image_io::MAX_PIXELS)
        return std::nullopt;
    return PngHeader{int32_t(width), int32_t(height), b[24]};
}

// The space a PNG file's colour chunks state, as the library's reader names it: its sRGB chunk's,
// else its gamma (gAMA) to a hundredth, linear for 1, else sRGB (PNG's convention).
std::string png_stated_space(const media::PngColour& colour) {
    if (colour.srgb || colour.gamma == 0) return COLOUR_SRGB;
    const float inverse = float(100000.0 / colour.gamma);
    const float gamma = std::round(float(100.0 * inverse)) / 100.0f;
    if (gamma == 1.0f) return COLOUR_LINEAR;
    char name[32];
    std::snprintf(name, sizeof name, "Gamma%.2g", double(gamma));
    return name;
}

bool png_extension(const std::string& path) {
    std::string ext = path == "-" ? "" : fs::path(path).extension().string();
    return ext == ".png";
}

// A regular PNG file the codec takes whole, as read_picture_file gives it; nothing for
// anything else.
std::optional<media::Picture> read_png_here(const std::string& path) {
    size_t size = 0;
    if (!png_header(regular_file_head(path, PNG_HEADER_BYTES, size)) ||
        size > image_io::MAX_STREAM_BYTES)
        return std::nullopt;
    std::string file(size, '\0');
    std::ifstream in(path, std::ios::binary);
    if (!in.read(file.data(), std::streamsize(size))) return std::nullopt;
    media::PngImage image;
    try {
        image = media::decode_png({reinterpret_cast<const uint8_t*>(file.data()), file.size()});
    } catch (const media::PngError&) {
        return std::nullopt;
    }
    file = {};
    const media::PngLayout& layout = image.layout;
    const int nch = layout.channels;
    const bool deep = layout.bit_depth == 16;
    media::Picture picture = media::make_picture(
        layout.width, layout.height, deep ? media::SampleType::UINT16 : media::SampleType::UINT8);
    // Grey stands for all three colours; alpha is the last channel of two or four, straight.
    const int alpha = nch == 2 || nch == 4 ? nch - 1 : -1;
    const int colour[3] = {0, nch >= 3 ? 1 : 0, nch >= 3 ? 2 : 0};
    picture.has_alpha = alpha >= 0;
    picture.premultiplied = false;
    picture.colour_space = png_stated_space(image.colour);
    const int64_t count = picture.pixel_count();
    const auto copy = [&](auto* samples, const auto& from, auto opaque) {
        for (int64_t i = 0; i < count; ++i) {
            for (int k = 0; k < 3; ++k) samples[i * 4 + k] = from[size_t(i * nch + colour[k])];
            samples[i * 4 + 3] = alpha >= 0 ? from[size_t(i * nch + alpha)] : opaque;
        }
    };
    if (deep)
        copy(picture.samples16.data(), image.samples16, uint16_t(65535));
    else
        copy(picture.samples8.data(), image.samples8, uint8_t(255));
    return picture;
}

}  // namespace

namespace {

std::mutex g_library_mutex;
const ImageLibrary* g_library = nullptr;  // once loaded
int g_frames_at_once = 1;

// The library by its path: beside the program (the build), in the installed module's folder,
// else by name as the system finds it. Named by path, since the sanitizers' dlopen stands
// between the program and the loader, which then searches no RUNPATH of the program's.
void* open_image_library() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        // HUESIFT_INSTALLED_MODULE_DIR: the installed module's folder relative to the
        // program's, from the install layout in CMakeLists.txt.
        for (const fs::path& dir :
             {self.parent_path(), self.parent_path() / HUESIFT_INSTALLED_MODULE_DIR}) {
            const fs::path file = (dir / IMAGE_LIBRARY_FILE).lexically_normal();
            if (fs::exists(file, ec)) return ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        }
    }
    return ::dlopen(IMAGE_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
}

}  // namespace

void set_frames_at_once(int frames) {
    std::lock_guard<std::mutex> lock(g_library_mutex);
    g_frames_at_once = frames;
    if (g_library != nullptr) g_library->set_frames_at_once(frames, run_cores());
}

const ImageLibrary& image_library() {
    static const ImageLibrary* library = [] {
        void* handle = open_image_library();
        const char* why = handle == nullptr ? ::dlerror() : nullptr;
        auto entry = handle != nullptr
                         ? reinterpret_cast<ImageLibraryEntry>(::dlsym(handle, IMAGE_LIBRARY_ENTRY))
                         : nullptr;
        if (handle != nullptr && entry == nullptr) why = ::dlerror();
        if (entry == nullptr)
            throw AppError(std::string("cannot load the image library ") + IMAGE_LIBRARY_FILE +
                           ": " + (why != nullptr ? why : "unknown error"));
        std::lock_guard<std::mutex> lock(g_library_mutex);
        g_library = entry();
        g_library->set_frames_at_once(g_frames_at_once, run_cores());
        return g_library;
    }();
    return *library;
}

std::vector<uint8_t> output_samples(const ArgbImage& image, OutputKind kind) {
    const int nch = kind == OutputKind::ARGB ? 4 : kind == OutputKind::RGB ? 3 : 1;
    const int64_t count = int64_t(image.width) * image.height;
    std::vector<uint8_t> bytes(size_t(count) * nch);
    for (int64_t i = 0; i < count; ++i) {
        const uint8_t* s = &image.pixels[size_t(i) * 4];
        uint8_t* d = &bytes[size_t(i) * nch];
        if (kind == OutputKind::GREY) {
            d[0] = s[0];
        } else {
            d[0] = s[1];
            d[1] = s[2];
            d[2] = s[3];
            if (kind == OutputKind::ARGB) d[3] = s[0];
        }
    }
    return bytes;
}

std::vector<uint8_t> encode_png_file(int32_t width, int32_t height, int channels, int bits,
                                     const void* samples, int level, int libpng_filter,
                                     const std::string& role, const std::string& path,
                                     const std::string& space) {
    media::PngPixels pixels;
    pixels.layout = {width, height, channels, bits};
    const size_t count = size_t(width) * size_t(height) * size_t(channels);
    if (bits == 16)
        pixels.samples16 = {static_cast<const uint16_t*>(samples), count};
    else
        pixels.samples8 = {static_cast<const uint8_t*>(samples), count};
    media::PngEncoding encoding;
    encoding.level = level;
    constexpr std::pair<int, media::PngFilter> LIBPNG_FILTERS[] = {
        {0x08, media::PngFilter::NONE},
        {0x10, media::PngFilter::SUB},
        {0x20, media::PngFilter::UP},
        {0x40, media::PngFilter::AVERAGE},
        {0x80, media::PngFilter::PAETH}};
    encoding.filter = media::PngFilter::ADAPTIVE;
    for (const auto& [flag, filter] : LIBPNG_FILTERS)
        if (libpng_filter == flag) encoding.filter = filter;
    // A band a core, on the cores the run's other frames leave.
    const size_t row_bytes = size_t(width) * channels * (bits / 8) + 1;
    const CoreShare cores(int(row_bytes * size_t(height) / media::PNG_BAND_BYTES + 1));
    encoding.threads = cores.count();
    const OutputColour colour = output_colour(
        "png", space, bits == 16 ? media::SampleType::UINT16 : media::SampleType::UINT8);
    if (colour.png_tagged) encoding.colour = colour.png;
    try {
        return media::encode_png(pixels, encoding);
    } catch (const media::PngError& e) {
        throw AppError("cannot write " + role + " " + in_quotes(path) + ": " + e.what());
    }
}

void check_layer_size(const std::string& role, const std::string& path, int64_t width,
                      int64_t height) {
    using image_io::MAX_PIXELS;
    using image_io::MAX_SIDE;
    if (width > MAX_SIDE || height > MAX_SIDE || width * height > MAX_PIXELS)
        throw AppError(role + " " + in_quotes(path) + " is too large (" + std::to_string(width) +
                       " x " + std::to_string(height) + "; at most " + std::to_string(MAX_SIDE) +
                       " a side and " + std::to_string(MAX_PIXELS) + " pixels)");
}

void check_reader_format(const std::string& option, const std::string& format) {
    if (format != "png") image_library().check_reader_format(option, format);
}

void check_writer_format(const std::string& option, const std::string& format) {
    if (format != "png") image_library().check_writer_format(option, format);
}

std::string output_format(const std::string& path, const std::string& role, OutputKind kind,
                          const std::string& named) {
    const bool no_extension = path == "-" || fs::path(path).extension().empty();
    if (png_extension(path) || (no_extension && named == "png")) return "png";
    return image_library().output_format(path, role, kind, named);
}

std::vector<uint8_t> encode_image(const ArgbImage& image, OutputKind kind,
                                  const std::string& format, const std::string& role,
                                  const std::string& path, const std::string& space) {
    if (format != "png")
        return image_library().encode_image(image, kind, format, role, path, space);
    const int nch = kind == OutputKind::ARGB ? 4 : kind == OutputKind::RGB ? 3 : 1;
    const std::vector<uint8_t> samples = output_samples(image, kind);
    // A matte's grey is no colour.
    return encode_png_file(image.width, image.height, nch, 8, samples.data(),
                           PNG_COMPRESSION_DEFAULT, PNG_FILTER_DEFAULT, role, path,
                           kind == OutputKind::GREY ? "" : space);
}

bool holds_deep_samples(const std::string& path) {
    size_t size = 0;
    if (const std::optional<PngHeader> header =
            png_header(regular_file_head(path, PNG_HEADER_BYTES, size)))
        return header->bit_depth > 8;
    return image_library().holds_deep_samples(path);
}

media::Picture read_picture_file(const std::string& path, const std::string& role,
                                 const std::string& format) {
    if (format.empty() || format == "png")
        if (std::optional<media::Picture> picture = read_png_here(path)) return std::move(*picture);
    return image_library().read_picture_file(path, role, format);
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
    const bool deep = picture.type == media::SampleType::UINT16;
    if (format != "png" || (!deep && picture.type != media::SampleType::UINT8))
        return image_library().encode_picture(picture, format, compression, png_filter, role, path);
    // As the library asks it of the codec: level 6 and filters chosen row by row unless told.
    const void* samples = deep ? static_cast<const void*>(picture.samples16.data())
                               : static_cast<const void*>(picture.samples8.data());
    return encode_png_file(picture.width, picture.height, 4, deep ? 16 : 8, samples,
                           compression >= 0 ? compression : 6, png_filter > 0 ? png_filter : 0,
                           role, path, picture.colour_space);
}

std::vector<uint8_t> encode_grey(int32_t width, int32_t height, media::SampleType type,
                                 const void* samples, const std::string& format, int compression,
                                 int png_filter, const std::string& role, const std::string& path) {
    const bool deep = type == media::SampleType::UINT16;
    if (format != "png" || (!deep && type != media::SampleType::UINT8))
        return image_library().encode_grey(width, height, type, samples, format, compression,
                                           png_filter, role, path);
    return encode_png_file(width, height, 1, deep ? 16 : 8, samples,
                           compression >= 0 ? compression : 6, png_filter > 0 ? png_filter : 0,
                           role, path, "");  // a matte is alpha: it names no space
}

}  // namespace huesift_app
