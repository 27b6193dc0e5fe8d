#include "video_frames.h"

#include "app/errors.h"

namespace huesift_serve {
namespace {

std::unique_ptr<media::VideoReader> open_reader(const std::string& option,
                                                const std::string& path) {
    try {
        return std::make_unique<media::VideoReader>(path);
    } catch (const media::MediaError& e) {
        throw huesift_app::AppError(option + ": " + e.what());
    }
}

}  // namespace

std::unique_ptr<VideoFrames> open_video_frames(const std::string& option, const std::string& path,
                                               size_t cache_limit) {
    auto video = std::make_unique<VideoFrames>();
    video->path = path;
    video->cache_limit = cache_limit == 0 ? 1 : cache_limit;
    video->reader = open_reader(option, path);
    const media::VideoInfo& info = video->reader->info();
    video->width = info.width;
    video->height = info.height;
    // The rate `key` keys the video at when no --fps says otherwise.
    if (info.frame_rate.num > 0 && info.frame_rate.den > 0)
        video->rate =
            huesift_app::parse_fps("the video's rate", std::to_string(info.frame_rate.num) + "/" +
                                                           std::to_string(info.frame_rate.den));
    int64_t count = info.frame_count;
    if (count <= 0) {
        // The container does not say: count them, as `key` does.
        std::unique_ptr<media::VideoReader> counter = open_reader(option, path);
        count = 0;
        try {
            while (counter->next_frame()) ++count;
        } catch (const media::MediaError& e) {
            throw huesift_app::AppError(option + ": " + e.what());
        }
    }
    if (count <= 0) throw huesift_app::AppError(option + " '" + path + "' has no frames");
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
            video.cache.splice(video.cache.begin(), video.cache, it);
            return it->second;
        }
    const std::string what = "frame " + std::to_string(index);
    try {
        // Behind the reader: from the start again, on a fresh reader.
        if (index < video.next_index || !video.reader) {
            video.reader.reset();
            video.reader = std::make_unique<media::VideoReader>(video.path);
            video.next_index = 0;
        }
        while (true) {
            std::optional<media::VideoFrame> frame = video.reader->next_frame();
            if (!frame) {
                // Fewer frames than the container said.
                video.next_index = INT64_MAX;
                throw huesift_app::AppError("the video has no " + what);
            }
            ++video.frames_decoded;
            if (video.next_index++ < index) continue;
            media::HostLayer layer = media::to_host_layer(*frame);
            hostsim::RgbaImage image;
            image.width = layer.width;
            image.height = layer.height;
            image.pixels = std::move(layer.pixels);
            video.cache.emplace_front(index, image);
            while (video.cache.size() > video.cache_limit) video.cache.pop_back();
            return image;
        }
    } catch (const media::MediaError& e) {
        // The reader stopped part way: the next frame asked for starts again.
        video.reader.reset();
        throw huesift_app::AppError(what + ": " + e.what());
    }
}

}  // namespace huesift_serve
