// Where a run's frames come from: a still image, a numbered sequence or a video, behind one
// reader. Each frame comes as its colour at the precision it was stored (the picture, which
// names the colour space it holds) and the host's 8-bit straight layer made from it in the key
// space by the one conversion (key_layer in app/colour.h), so that `key`, its shots and
// `serve` key the same pixels of the same file.
//
// A video is read forward: frame N is the N-th frame its reader decodes, counted from 0 (from
// `first_frame`, --start-frame, when it numbers them so); a frame before the one the reader
// stands at takes a fresh reader from the start.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/colour.h"
#include "app/frame_sequence.h"
#include "app/frame_time.h"
#include "hostsim/image.h"
#include "media/picture.h"
#include "media/video.h"

namespace huesift_app {

// Whether INPUT is read as a video, by its extension: the containers people keep shots in.
bool is_video_input(const std::string& path);

// A video's reader and where it stands. `frames_decoded` counts every frame it gave.
struct VideoCursor {
    std::string path;
    std::unique_ptr<media::VideoReader> reader;
    int64_t next_index = 0;  // the frame the reader's next_frame() gives
    int64_t frames_decoded = 0;
    // A frame decoded once and kept for the next read of it (the shot's first frame, read to
    // set up the session and then keyed).
    std::optional<media::VideoFrame> held;
    int64_t held_index = -1;
};

// Opens the video, decoding on `threads` (0: one a core); throws an AppError "ROLE: why" for a
// file that cannot be read as one.
std::unique_ptr<VideoCursor> open_video(const std::string& role, const std::string& path,
                                        int threads = 0);

// Frame `index`, decoded forward from where the reader stands; nullopt when the video ends
// before it. A decoding failure throws the reader's media::MediaError; a cursor whose reader
// was dropped (reset) starts again from the first frame.
std::optional<media::VideoFrame> video_frame_at(VideoCursor& video, int64_t index);

// The video's frame count: the container's, else counted by decoding it through. Throws an
// AppError "ROLE: why" when it cannot be read, and "ROLE 'PATH' has no frames" for none.
int64_t count_video_frames(const std::string& role, const VideoCursor& video);

// The rate the frames are keyed at: `fps` when given, else the video's own, else 24.
FrameRate frame_rate_of(const std::optional<FrameRate>& fps, const media::VideoInfo* video);

enum class SourceKind { still, sequence, video };

struct FrameSource {
    SourceKind kind = SourceKind::still;
    std::string path;                    // as given
    FramePattern pattern;                // a sequence's
    std::string format;                  // a still's reader (--input-format), "" by its name
    std::unique_ptr<VideoCursor> video;  // a video's, once opened (open_video)
    int32_t first_frame = 0;             // a video's: the number of its first frame
    ColourChoice colour;                 // the input's space when given, the key space
    bool guess_said = false;             // the input's space taken rather than stated, said
    std::string space;                   // the space of the first frame read
    bool space_by_convention = false;    // that frame said nothing of it: taken, not stated
};

// The space the source's layers are keyed in: its key space, or for "" the input's own (of the
// first frame read).
std::string key_space_of(const FrameSource& source);

// The source INPUT names: a video by its extension, else a frame pattern (a still without a
// field); a video is opened apart, once the run has checked its outputs. Throws a bad-argument
// AppError naming `role` for a pattern it refuses.
FrameSource frame_source_of(const std::string& role, const std::string& path);
// A still read as it is named, `-` (standard input) or a FIFO as a stream of `format`.
FrameSource still_source(const std::string& path, const std::string& format);

// One frame of a source: its colour at the precision it was stored (empty when not asked
// for), the host's 8-bit layer, and for a video the decoded frame, whose planes a video output
// takes as they are.
struct SourceFrame {
    media::Picture picture;
    hostsim::RgbaImage layer;
    std::optional<media::VideoFrame> video;
};

// The layer of a picture or a decoded video frame, in the host's own image, in the key space.
hostsim::RgbaImage host_layer_of(const media::Picture& picture, const std::string& key_space);
hostsim::RgbaImage host_layer_of(const media::VideoFrame& frame, const std::string& input_space,
                                 const std::string& key_space);

// The space of a source's frames (the picture's colour_space as its file states it, or the
// video's tags) under `colour`'s choice; the first time it is taken rather than stated, says
// why on stderr with --verbose.
std::string source_space(FrameSource& source, const std::string& stated, media::SampleType type);
// The same for an opened video, by its tags: an untagged one is Rec709 by convention.
std::string video_space(FrameSource& source);

// Frame `frame` of the source (a still is every frame; a sequence's file of that number; a
// video's frame of that number, its index from first_frame); without `picture` a video's colour is
// left in its planes. Throws an AppError naming `role` and the file for one that cannot be read,
// "ROLE has no frame N" past a video's end, and the reader's media::MediaError for data it cannot
// decode.
SourceFrame read_source_frame(FrameSource& source, int32_t frame, const std::string& role,
                              bool picture = true);

// The host's layer of one image file (a still, a sequence's frame) under `colour`, as
// read_source_frame makes it. Throws an AppError naming `role` and the file.
hostsim::RgbaImage read_layer_file(const std::string& path, const std::string& role,
                                   const ColourChoice& colour = {});

// Keeps a video frame decoded for a read of it to come, so that it is not decoded twice.
void hold_frame(FrameSource& source, int32_t frame, media::VideoFrame decoded);

}  // namespace huesift_app
