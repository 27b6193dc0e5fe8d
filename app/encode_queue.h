// A video output's frames converted and encoded on a thread of their own while the next one
// is keyed, in order: at most ENCODE_FRAMES wait. A failure ends the encoding; the frames after
// it fail with it, and the video is abandoned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include "app/hand_off.h"
#include "media/picture.h"
#include "media/video.h"

namespace huesift_app {

class VideoEncodeQueue {
  public:
    static constexpr size_t ENCODE_FRAMES = 3;

    explicit VideoEncodeQueue(media::VideoWriter& writer);
    ~VideoEncodeQueue();
    VideoEncodeQueue(const VideoEncodeQueue&) = delete;
    VideoEncodeQueue& operator=(const VideoEncodeQueue&) = delete;

    // Queues the frame: the decoded colour (or its picture) and the keyed 8-bit layer; with
    // `finished`, the alpha the finishing made of the layer's, and with `recoloured` the
    // picture's colour in place of the decoded one's (its planes no longer the frame's).
    // Throws what stopped the encoding.
    void push(std::optional<media::VideoFrame> colour, media::Picture picture,
              std::vector<uint8_t> keyed, std::vector<float> finished = {},
              bool recoloured = false);
    // Queues a picture that is the frame as it is (a pass: a matte, a composite).
    void push_ready(media::Picture picture);
    // Waits until every queued frame is written; throws what stopped the encoding.
    void close();

  private:
    struct Item {
        std::optional<media::VideoFrame> colour;
        media::Picture picture;
        std::vector<uint8_t> keyed;
        std::vector<float> finished;
        bool recoloured = false;
        bool ready = false;  // `picture` is the frame
    };
    void run();
    // The item as a frame of the writer's.
    media::VideoFrame frame_of(const Item& item) const;

    media::VideoWriter& writer_;
    HandOff<Item> waiting_{ENCODE_FRAMES};
    std::thread thread_;
};

}  // namespace huesift_app
