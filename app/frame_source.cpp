/*
 * Turns a source and a frame number into a picture and the host's 8-bit layer. frame_source_of
 * picks the kind from the path; for a video the caller then has to put an opened cursor in the
 * source before reading. read_source_frame reads stills and sequence files directly and takes
 * video frames from video_frame_at, which only decodes forward and reopens the file to go back.
 * Each read also settles the frame's colour space, and the first one settled is recorded in the
 * source, where key_space_of finds it.
 */
#include "app/frame_source.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <utility>

#include "app/errors.h"
#include "app/image_files.h"
#include "app/progress.h"
#include "app/text.h"

namespace huesift_app {
namespace {

namespace fs = std::filesystem;

hostsim::RgbaImage as_rgba(media::HostLayer&& layer) {
    hostsim::RgbaImage image;
    image.width = layer.width;
    image.height = layer.height;
    image.pixels = std::move(layer.pixels);
    return image;
}

std::unique_ptr<media::VideoReader> open_reader(const std::string& role, const std::string& path,
                                                int threads = 0) {
    std::unique_ptr<media::VideoReader> reader;
    try {
        reader = std::make_unique<media::VideoReader>(path, media::ReaderOptions{threads});
    } catch (const media::MediaError& e) {
        throw AppError(role + ": " + e.what());
    }
    // Outside the try, so an error from the size check goes out as it is thrown, without the role
    // being put before it again.
    check_layer_size(role, path, reader->info().width, reader->info().height);
    return reader;
}

}  // namespace

bool is_video_input(const std::string& path) {
    // Lowercased first, so SHOT.MOV counts as a video too. Only the name is looked at, not the
    // file's content.
    const std::string ext = lower(fs::path(path).extension().string());
    for (const char* e : {".mov", ".webm", ".mp4", ".mkv", ".avi", ".mxf", ".m4v"})
        if (ext == e) return true;
    return false;
}

std::unique_ptr<VideoCursor> open_video(const std::string& role, const std::string& path,
                                        int threads) {
    auto video = std::make_unique<VideoCursor>();
    video->path = path;
    video->reader = open_reader(role, path, threads);
    return video;
}

// Gives a frame from the held slot or by decoding forward. `next_index` has to match the reader's
// place at every step, since it alone tells whether a frame is still ahead.
std::optional<media::VideoFrame> video_frame_at(VideoCursor& video, int64_t index) {
    // A held frame is handed over once and the reader stays where it is: with frame 0 held and
    // next_index at 1, reading 0 and then 1 needs no reopening.
    if (video.held && video.held_index == index) {
        video.held_index = -1;
        return std::exchange(video.held, std::nullopt);
    }
    // A read of another frame drops the held one, so going back to it later means decoding it
    // again.
    video.held.reset();
    video.held_index = -1;
    // Behind the reader: from the start again, on a fresh reader.
    if (index < video.next_index || !video.reader) {
        // The old reader is released before the new one opens the file. `frames_decoded` is not
        // reset, so it counts across reopenings.
        video.reader.reset();
        video.reader = std::make_unique<media::VideoReader>(video.path);
        video.next_index = 0;
    }
    while (true) {
        std::optional<media::VideoFrame> frame = video.reader->next_frame();
        if (!frame) return std::nullopt;
        ++video.frames_decoded;
        // Counts skipped and returned frames alike. From next_index 3, a request for 5 decodes and
        // drops 3 and 4, returns 5 and leaves next_index at 6.
        if (video.next_index++ < index) continue;
        return frame;
    }
}

int64_t count_video_frames(const std::string& role, const VideoCursor& video) {
    // A count of zero or less is taken as unknown. The cursor's own reader is only asked for its
    // info, so counting does not move its place.
    int64_t count = video.reader->info().frame_count;
    if (count <= 0) {
        // The container does not say: count them, on a reader of their own.
        std::unique_ptr<media::VideoReader> counter = open_reader(role, video.path);
        count = 0;
        try {
            while (counter->next_frame()) ++count;
        } catch (const media::MediaError& e) {
            throw AppError(role + ": " + e.what());
        }
    }
    // Reached with a counted zero as well, so a caller gets at least 1.
    if (count <= 0) throw AppError(role + " '" + video.path + "' has no frames");
    return count;
}

FrameRate frame_rate_of(const std::optional<FrameRate>& fps, const media::VideoInfo* video) {
    if (fps) return *fps;
    // The video's rate goes through parse_fps as text, so it is reduced and limited like a typed
    // one: 60000/2002 becomes 30000/1001. A rate without positive terms falls through to the
    // default.
    if (video && video->frame_rate.num > 0 && video->frame_rate.den > 0)
        return parse_fps("the video's rate", std::to_string(video->frame_rate.num) + "/" +
                                                 std::to_string(video->frame_rate.den));
    return FrameRate{};
}

FrameSource frame_source_of(const std::string& role, const std::string& path) {
    FrameSource source;
    source.path = path;
    // Decided before the pattern is parsed, so a video's name is never read as a frame pattern.
    if (is_video_input(path)) {
        source.kind = SourceKind::video;
        return source;
    }
    source.pattern = parse_frame_pattern(role, path);
    source.kind = is_sequence(source.pattern) ? SourceKind::sequence : SourceKind::still;
    return source;
}

// The kind keeps its default, still, and the path is not parsed as a pattern.
FrameSource still_source(const std::string& path, const std::string& format) {
    FrameSource source;
    source.path = path;
    source.format = format;
    return source;
}

hostsim::RgbaImage host_layer_of(const media::Picture& picture, const std::string& key_space) {
    return as_rgba(key_layer(picture, key_space));
}

hostsim::RgbaImage host_layer_of(const media::VideoFrame& frame, const std::string& input_space,
                                 const std::string& key_space) {
    return as_rgba(key_layer(frame, input_space, key_space));
}

namespace {

// Records the space of the first frame read, and says once why it was taken when the file did
// not state it. A shot's frames are read on several threads at once (a video's ahead on one of
// its own) while the run reads what was recorded: the record is the first frame's, read before
// them, so that it is one for any number of threads.
std::mutex g_noted;

// An empty `guess` means the space was stated or chosen. The return value is this frame's own
// space, even where it differs from the one recorded.
std::string noted_space(FrameSource& source, std::string space, const std::string& guess) {
    std::lock_guard<std::mutex> lock(g_noted);
    const bool taken = !guess.empty();
    if (source.space.empty()) {
        source.space = space;
        source.space_by_convention = taken;
    }
    // Kept apart from the record: if the first frame states its space and a later one does not,
    // space_by_convention stays false but the note is still given.
    if (taken && !source.guess_said) {
        source.guess_said = true;
        verbose_note("INPUT " + in_quotes(source.path) + ": " + guess);
    }
    return space;
}

}  // namespace

std::string source_space(FrameSource& source, const std::string& stated, media::SampleType type) {
    std::string guess;
    std::string space = input_space(stated, type, source.colour.input, &guess);
    return noted_space(source, std::move(space), guess);
}

// With no key space chosen this is empty until a first frame has been read.
std::string key_space_of(const FrameSource& source) {
    return source.colour.key.empty() ? source.space : source.colour.key;
}

std::string video_space(FrameSource& source) {
    std::string guess;
    std::string space =
        video_input_space(source.video->reader->info().colour, source.colour.input, &guess);
    return noted_space(source, std::move(space), guess);
}

SourceFrame read_source_frame(FrameSource& source, int32_t frame, const std::string& role,
                              bool picture) {
    SourceFrame in;
    if (source.kind != SourceKind::video) {
        const std::string path =
            source.kind == SourceKind::sequence ? frame_path(source.pattern, frame) : source.path;
        in.picture = read_picture_file(path, role, source.format);
        // Has to be set before the layer is made, because host_layer_of takes the input space from
        // the picture itself.
        in.picture.colour_space = source_space(source, in.picture.colour_space, in.picture.type);
        in.layer = host_layer_of(in.picture, source.colour.key);
        return in;
    }
    // Widened before subtracting, so the difference cannot overflow. With first_frame 1001, frame
    // 1005 is index 4.
    std::optional<media::VideoFrame> decoded =
        video_frame_at(*source.video, int64_t{frame} - source.first_frame);
    if (!decoded) throw AppError(role + " has no frame " + std::to_string(frame));
    const std::string space = video_space(source);
    if (picture) {
        in.picture = media::to_picture(*decoded);
        in.picture.colour_space = space;
    }
    // The frame's own layer converts a deep YUV frame at its precision, so it is the layer
    // unless the colour is converted anyway.
    in.layer = picture && !source.colour.key.empty() && !same_space(space, source.colour.key)
                   ? host_layer_of(in.picture, source.colour.key)
                   : host_layer_of(*decoded, space, source.colour.key);
    // Moved last, since the picture and the layer are both made from the decoded frame.
    in.video = std::move(decoded);
    return in;
}

hostsim::RgbaImage read_layer_file(const std::string& path, const std::string& role,
                                   const ColourChoice& colour) {
    // The source lives for this one call, so its frame number does not matter and a guessed space
    // is noted anew for each file.
    FrameSource source = still_source(path, "");
    source.colour = colour;
    return read_source_frame(source, 0, role).layer;
}

void hold_frame(FrameSource& source, int32_t frame, media::VideoFrame decoded) {
    source.video->held = std::move(decoded);
    // The index is worked out as in read_source_frame, or the later read would not find the frame.
    // The video has to be open already.
    source.video->held_index = int64_t{frame} - source.first_frame;
}

}  // namespace huesift_app
