// Image files out: encoded in memory through OpenImageIO (PNG through the program's own codec),
// so that the bytes reach the disk or a stream through the program's own checked writes. Part
// of the image library (image_library.h): PNG outputs of 8 or 16 bits are the program's own.
#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>
#include <sys/resource.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/colour.h"
#include "app/errors.h"
#include "app/image_files.h"
#include "app/image_io.h"
#include "app/image_library.h"

namespace huesift_app {
namespace {

namespace fs = std::filesystem;
using image_io::first_line;
using image_io::MemoryFile;
using image_io::QuietStderr;

// What the colour holds, where the format can say it (output_colour): an OpenEXR header's
// name, PNG's chunks (encode_in_memory hands oiio:ColorSpace to encode_png_file).
void tag_space(OIIO::ImageSpec& layout, const std::string& format, const std::string& space,
               media::SampleType type) {
    if (space.empty()) return;
    if (output_colour(format, space, type).exr) layout.attribute(EXR_COLOUR_ATTRIBUTE, space);
    if (format == "png") layout.attribute("oiio:ColorSpace", space);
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

// The extensions of the image formats whose writers store alpha (".png, .tif, .exr, ..."),
// for the line that refuses one that does not. Every writer is loaded to ask it, so only then.
std::string alpha_extensions() {
    const std::string list = OIIO::get_string_attribute("output_format_list");
    const std::map<std::string, std::vector<std::string>> extensions = OIIO::get_extension_map();
    std::string text;
    for (size_t at = 0; at <= list.size();) {
        const size_t comma = std::min(list.find(',', at), list.size());
        const std::string format = list.substr(at, comma - at);
        at = comma + 1;
        const auto known = extensions.find(format);
        if (known == extensions.end() || known->second.empty() || format == "null" ||
            format == "term")
            continue;
        const auto out = OIIO::ImageOutput::create(format);
        if (out && out->supports("alpha")) text += (text.empty() ? "." : ", .") + known->second[0];
    }
    OIIO::geterror();
    return text;
}

// Video containers whose files the program does not write (it writes .mov and .webm, whose
// codecs hold alpha): said as such rather than as an unknown image extension.
bool is_unwritten_video(std::string ext) {
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    for (const char* video :
         {".mp4", ".m4v", ".mkv", ".avi", ".mpg", ".mpeg", ".ts", ".mxf", ".flv", ".wmv", ".3gp"})
        if (ext == video) return true;
    return false;
}

// A writer for `format` able to hold `kind`; throws naming the role and path, with `code` (a
// bad argument where the run has not started).
std::unique_ptr<OIIO::ImageOutput> writer_for(const std::string& format, const std::string& role,
                                              const std::string& path, OutputKind kind,
                                              int code = EXIT_RUN_FAILED) {
    auto out = OIIO::ImageOutput::create(format);
    if (!out) {
        OIIO::geterror();
        throw AppError(
            "cannot write " + role + " " + in_quotes(path) + ": no image format '" + format + "'",
            code);
    }
    if (kind == OutputKind::ARGB && !out->supports("alpha"))
        throw AppError(
            "cannot write " + role + " " + in_quotes(path) + ": the " + out->format_name() +
                " format cannot store the alpha channel; formats that can: " + alpha_extensions() +
                ", and the videos .mov and .webm",
            code);
    return out;
}

}  // namespace

void check_writer_format(const std::string& option, const std::string& format) {
    if (!OIIO::ImageOutput::create(format)) {
        OIIO::geterror();
        bad_argument(option + ": '" + format + "' is not an image format OpenImageIO writes");
    }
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
            : is_unwritten_video(ext)
                ? "huesift writes no '" + ext +
                      "' video: a keyed video needs alpha, which .mov (ProRes 4444, PNG, "
                      "QuickTime Animation) and .webm (VP9) hold; or write an image sequence "
                      "(out.####.png)"
                : "no image format for the extension '" + ext + "'";
        bad_argument("cannot write " + role + " " + in_quotes(path) + ": " + why);
    }
    return writer_for(format, role, path, kind, EXIT_BAD_ARGUMENTS)->format_name();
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
        return encode_png_file(layout.width, layout.height, layout.nchannels, int(type.size()) * 8,
                               samples, layout.get_int_attribute("png:compressionLevel", 6),
                               layout.get_int_attribute("png:filter", 0), role, path,
                               layout.get_string_attribute("oiio:ColorSpace"));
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
            throw AppError("cannot write " + role + " " + in_quotes(path) +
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
    if (!why.empty()) throw AppError("cannot write " + role + " " + in_quotes(path) + ": " + why);
    return encoded;
}

}  // namespace

std::vector<uint8_t> encode_image(const ArgbImage& image, OutputKind kind,
                                  const std::string& format, const std::string& role,
                                  const std::string& path, const std::string& space) {
    auto out = writer_for(format, role, path, kind);
    const std::string format_name = out->format_name();
    const int nch = kind == OutputKind::ARGB ? 4 : kind == OutputKind::RGB ? 3 : 1;

    OIIO::ImageSpec layout(image.width, image.height, nch, OIIO::TypeDesc::UINT8);
    if (kind == OutputKind::GREY) layout.channelnames = {"Y"};
    if (kind == OutputKind::ARGB) layout.alpha_channel = 3;
    // Straight alpha, stored as such where the format can say so.
    layout.attribute("oiio:UnassociatedAlpha", 1);
    if (kind != OutputKind::GREY) tag_space(layout, format, space, media::SampleType::UINT8);
    if (format == "png") {
        layout.attribute("png:compressionLevel", PNG_COMPRESSION_DEFAULT);
        layout.attribute("png:filter", PNG_FILTER_DEFAULT);
    }

    const int64_t count = int64_t(image.width) * image.height;
    const std::vector<uint8_t> bytes = output_samples(image, kind);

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

namespace {

OIIO::TypeDesc type_desc(media::SampleType type) {
    switch (type) {
        case media::SampleType::UINT8:
            break;
        case media::SampleType::UINT16:
            return OIIO::TypeDesc::UINT16;
        case media::SampleType::HALF:
            return OIIO::TypeDesc::HALF;
        case media::SampleType::FLOAT:
            return OIIO::TypeDesc::FLOAT;
    }
    return OIIO::TypeDesc::UINT8;
}

}  // namespace

std::vector<uint8_t> encode_grey(int32_t width, int32_t height, media::SampleType sample_type,
                                 const void* samples, const std::string& format, int compression,
                                 int png_filter, const std::string& role, const std::string& path) {
    auto out = writer_for(format, role, path, OutputKind::GREY);
    const OIIO::TypeDesc type = type_desc(sample_type);
    OIIO::ImageSpec layout(width, height, 1, type);
    layout.channelnames = {"Y"};
    layout.attribute("oiio:UnassociatedAlpha", 1);
    if (compression >= 0) layout.attribute("png:compressionLevel", compression);
    if (png_filter > 0) layout.attribute("png:filter", png_filter);
    const size_t raw = size_t(width) * size_t(height) * type.size();
    return encode_in_memory(std::move(out), layout, raw, role, path, type, samples);
}

std::vector<uint8_t> encode_picture(const media::Picture& picture, const std::string& format,
                                    int compression, int png_filter, const std::string& role,
                                    const std::string& path) {
    auto out = writer_for(format, role, path, OutputKind::ARGB);
    const OIIO::TypeDesc type = type_desc(picture.type);
    const void* samples =
        picture.type == media::SampleType::UINT8   ? (const void*)picture.samples8.data()
        : picture.type == media::SampleType::FLOAT ? (const void*)picture.samples32.data()
                                                   : (const void*)picture.samples16.data();
    OIIO::ImageSpec layout(picture.width, picture.height, 4, type);
    layout.alpha_channel = 3;
    layout.attribute("oiio:UnassociatedAlpha", picture.premultiplied ? 0 : 1);
    if (compression >= 0) layout.attribute("png:compressionLevel", compression);
    if (png_filter > 0) layout.attribute("png:filter", png_filter);
    // What the colour holds, in the file's metadata.
    tag_space(layout, format, picture.colour_space, picture.type);

    const size_t raw = size_t(picture.pixel_count()) * 4 * type.size();
    return encode_in_memory(std::move(out), layout, raw, role, path, type, samples);
}

}  // namespace huesift_app
