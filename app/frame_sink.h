// Where a shot's keyed frames go: an image sequence, each frame staged and put in place whole
// as it is done (output_files.h), or a video, encoded in order behind the key on a thread of
// its own (encode_queue.h) and written whole or not at all. A sink takes a frame's colour (the
// source's picture, or a video's decoded planes) and the module's alpha.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/depth_policy.h"
#include "app/encode_queue.h"
#include "app/finishing.h"
#include "app/frame_sequence.h"
#include "app/frame_source.h"
#include "media/video.h"

namespace huesift_app {

struct FrameSink {
    bool video = false;
    std::string path;
    FramePattern pattern;  // images: a sequence, or one image
    std::string format;    // images: the OpenImageIO format
    ImageForm form;        // images: set from the first frame's samples
    int compression = -1;  // images: a PNG's zlib level, -1 the program's default
    std::unique_ptr<media::VideoWriter> writer;  // a video's, from its first frame
    std::unique_ptr<VideoEncodeQueue> encoder;   // goes before the writer it writes to
    int writer_slot = -1;                        // the writer's file with the signal handler
};

// The sink OUTPUT names: a video by its extension, else a frame pattern and the image format
// its name chooses. Throws AppError naming `role` for a pattern or a format it cannot write.
FrameSink frame_sink_of(const std::string& role, const std::string& path);

// The file frame `frame` goes to: its file of the sequence, or the video.
std::string sink_target(const FrameSink& sink, int32_t frame);

// Frame `frame` of an image sequence: the colour with the alpha of the keyed layer, in the
// sink's form, staged and put in place. Throws AppError naming the file.
void write_image_frame(const FrameSink& sink, int32_t frame, const media::Picture& colour,
                       const std::vector<uint8_t>& keyed, std::span<const float> finished = {});

// Opens the video on its first frame, `width` x `height`, with `options`; the colour comes as
// `colour_type` samples, and what the codec cannot hold of them is said once on stderr.
void open_video_sink(FrameSink& sink, int32_t width, int32_t height,
                     const media::WriterOptions& options, media::SampleType colour_type);
// Queues a frame of the video: its decoded planes (or picture), the keyed layer, and what the
// finishing made of them (a despilled picture's colour, a finer alpha).
void push_video_frame(FrameSink& sink, SourceFrame&& in, std::vector<uint8_t> keyed,
                      FinishedFrame finished = {});
// Ends a video once its frames are queued: waits for the encoding and writes the file in
// place, or with `abandon` (a frame failed) leaves no file. Throws an AppError "OUTPUT: why"
// when the encoding or the writing failed, leaving no file.
void finish_video_sink(FrameSink& sink, bool abandon);

}  // namespace huesift_app
