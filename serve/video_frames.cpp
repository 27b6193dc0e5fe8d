/*
 * Opens a video, counts its frames and hands them out by number through a small cache ordered by
 * last use. open_video_frames comes first, since it sets the count, rate and colour spaces that
 * the later calls rely on. video_frame looks in the cache before it moves the cursor, and
 * video_frame_passing is built on repeated calls to it. Both change the VideoFrames they are given
 * and take no lock, so calls on one video must not overlap.
 */
#include "serve/video_frames.h"

#include <algorithm>

#include "app/colour.h"
#include "app/errors.h"

namespace huesift_serve {

std::unique_ptr<VideoFrames> open_video_frames(const std::string& option, const std::string& path,
                                               size_t cache_limit,
                                               const huesift_app::ColourChoice& colour) {
    auto video = std::make_unique<VideoFrames>();
    video->path = path;
    // At least one frame is kept, so the trim in video_frame cannot drop the frame it has just
    // added.
    video->cache_limit = cache_limit == 0 ? 1 : cache_limit;
    video->cursor = huesift_app::open_video(option, path);
    const media::VideoInfo& info = video->cursor->reader->info();
    video->width = info.width;
    video->height = info.height;
    // The rate `key` keys the video at when no --fps says otherwise, and its frames as it
    // counts them.
    video->rate = huesift_app::frame_rate_of(std::nullopt, &info);
    video->space = huesift_app::video_input_space(info.colour, colour.input);
    video->key_space = colour.key;
    const int64_t count = huesift_app::count_video_frames(option, *video->cursor);
    // Frame numbers are int32_t, so the count is checked before it is narrowed.
    if (count > INT32_MAX)
        throw huesift_app::AppError(option + " '" + path + "' has more frames than a shot holds");
    video->frame_count = static_cast<int32_t>(count);
    return video;
}

hostsim::RgbaImage video_frame(VideoFrames& video, int32_t index) {
    if (index < 0 || index >= video.frame_count)
        throw huesift_app::AppError("the video has no frame " + std::to_string(index));
    for (auto it = video.cache.begin(); it != video.cache.end(); ++it)
        if (it->first == index) {
            // The splice relinks the entry at the front without copying the image, and `it` stays
            // valid for the return.
            video.cache.splice(video.cache.begin(), video.cache, it);
            return it->second;
        }
    const std::string what = "frame " + std::to_string(index);
    try {
        std::optional<media::VideoFrame> frame = huesift_app::video_frame_at(*video.cursor, index);
        video.frames_decoded = video.cursor->frames_decoded;
        // Fewer frames than the container said.
        if (!frame) throw huesift_app::AppError("the video has no " + what);
        hostsim::RgbaImage image = huesift_app::host_layer_of(*frame, video.space, video.key_space);
        // The newest goes in front and the least recently used falls off the back: with a limit of
        // 4, asking for frames 0 to 4 in turn drops frame 0.
        video.cache.emplace_front(index, image);
        while (video.cache.size() > video.cache_limit) video.cache.pop_back();
        return image;
    } catch (const media::MediaError& e) {
        // The reader stopped part way: the next frame asked for starts again.
        video.frames_decoded = video.cursor->frames_decoded;
        // Only the reader is dropped. The cached frames remain, and video_frame_passing takes a
        // missing reader to mean decoding from frame 0.
        video.cursor->reader.reset();
        throw huesift_app::AppError(what + ": " + e.what());
    }
}

hostsim::RgbaImage video_frame_passing(
    VideoFrames& video, int32_t index, int32_t keep_from,
    const std::function<void(int32_t, hostsim::RgbaImage)>& passed) {
    if (index >= 0 && index < video.frame_count) {
        // Where the reader will decode from: on where it stands, or the start again.
        const huesift_app::VideoCursor& cursor = *video.cursor;
        // With next_index at 10, a request for frame 12 decodes on from 10, while one for frame 7
        // starts from 0.
        const int64_t from = cursor.reader && index >= cursor.next_index ? cursor.next_index : 0;
        // Starting at 10 with keep_from 11 and index 12, only frame 11 is passed. An index out of
        // range skips this loop, so video_frame throws before anything is passed.
        for (int64_t i = std::max<int64_t>(from, keep_from); i < index; ++i)
            passed(int32_t(i), video_frame(video, int32_t(i)));
    }
    return video_frame(video, index);
}

}  // namespace huesift_serve
