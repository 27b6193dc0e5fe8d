// A video's frames by number for `huesift serve`, as `huesift key` reads them: frame N is the
// N-th frame the reader decodes (from 0), turned into the host's 8-bit layer
// in the key space (app/frame_source.h).
//
// The reader only goes forward, so a frame is decoded on from where the reader stands, or from
// the start again for one before it. The frames asked for last are kept, a few at most, so
// that going back and forth between nearby frames does not decode again; memory stays bounded
// by that count and the reader's own, whatever the video's length.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <utility>

#include "app/frame_source.h"
#include "app/frame_time.h"
#include "hostsim/image.h"

namespace huesift_serve {

constexpr size_t VIDEO_CACHE_FRAMES = 4;

struct VideoFrames {
    std::string path;
    int32_t frame_count = 0;
    huesift_app::FrameRate rate;  // the video's own; 24 when it names none
    int32_t width = 0, height = 0;
    std::unique_ptr<huesift_app::VideoCursor> cursor;
    size_t cache_limit = VIDEO_CACHE_FRAMES;
    std::list<std::pair<int32_t, hostsim::RgbaImage>> cache;  // the most recent first
    int64_t frames_decoded = 0;                               // every frame the reader gave
    std::string space;                                        // the space its frames hold
    std::string key_space = huesift_app::COLOUR_KEY_DEFAULT;  // the space they are keyed in
};

// Opens the video and counts its frames (decoding them all when the container does not say);
// throws an AppError naming `option` and the cause for a file that cannot be read or holds no
// frame.
std::unique_ptr<VideoFrames> open_video_frames(const std::string& option, const std::string& path,
                                               size_t cache_limit = VIDEO_CACHE_FRAMES,
                                               const huesift_app::ColourChoice& colour = {});

// Frame `index` (0 .. frame_count-1) as the host's layer. Throws an AppError naming the frame
// for one past the end or data that cannot be decoded; the frames kept stay usable.
hostsim::RgbaImage video_frame(VideoFrames& video, int32_t index);

// Frame `index` as video_frame gives it, each frame from `keep_from` on that the reader decodes
// on the way to it handed to `passed` first: a reader cannot go back cheaply, so the frames
// before one reached by decoding forward are worth keeping for the steps back to come.
hostsim::RgbaImage video_frame_passing(
    VideoFrames& video, int32_t index, int32_t keep_from,
    const std::function<void(int32_t, hostsim::RgbaImage)>& passed);

}  // namespace huesift_serve
