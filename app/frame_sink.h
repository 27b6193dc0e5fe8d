// Where a shot's keyed frames go: an image sequence, each frame staged and put in place whole
// as it is done (output_files.h), or a video, encoded in order behind the key on a thread of
// its own (encode_queue.h) and written whole or not at all. A sink takes a frame's colour (the
// source's picture, or a video's decoded planes) and the module's alpha.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/depth_policy.h"
#include "app/encode_queue.h"
#include "app/finishing.h"
#include "app/frame_sequence.h"
#include "app/frame_source.h"
#include "app/frame_time.h"
#include "app/output_files.h"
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

// The sink OUTPUT (or a pass, --matte or --composite, of `kind`) names: a video by its
// extension, else a frame pattern and the image format its name chooses. Throws AppError naming
// `role` for a pattern or a format it cannot write.
FrameSink frame_sink_of(const std::string& role, const std::string& path,
                        OutputKind kind = OutputKind::ARGB);

// The file frame `frame` goes to: its file of the sequence, or the video.
std::string sink_target(const FrameSink& sink, int32_t frame);

// Frame `frame` of an image sequence: the colour with the alpha of the keyed layer (or the
// finished alpha), in the sink's form, staged with the frame's other files. Throws AppError
// naming the file.
void stage_image_frame(StagedOutputs& staged, const FrameSink& sink, int32_t frame,
                       const media::Picture& colour, const std::vector<uint8_t>& keyed,
                       std::span<const float> finished = {});
// Frame `frame` of a matte pass: the alpha as one grey channel, of the widest type the format
// holds no wider than `type` where the alpha is finer than the module's 8 bits; staged.
void stage_matte_frame(StagedOutputs& staged, const FrameSink& sink, int32_t frame,
                       const hostsim::RgbaImage& keyed, std::span<const float> finished,
                       media::SampleType type);
// Frame `frame` of a composite pass (opaque colour, 8 bits), staged.
void stage_composite_frame(StagedOutputs& staged, const FrameSink& sink, int32_t frame,
                           const hostsim::RgbaImage& composite);

// Opens the video on its first frame, `width` x `height`, with `options`; the colour comes as
// `colour_type` samples, and what the codec cannot hold of them is said once on stderr.
void open_video_sink(FrameSink& sink, int32_t width, int32_t height,
                     const media::WriterOptions& options, media::SampleType colour_type);
// Opens a pass's video (a matte or a composite: no alpha, no audio, at the shot's constant
// rate) on its first frame.
void open_pass_video(FrameSink& sink, int32_t width, int32_t height, const FrameRate& rate,
                     int64_t frames, const std::string& codec, int threads);
// Queues a frame of a pass's video: a picture whose colour is the frame (a matte's grey in all
// three channels).
void push_pass_frame(FrameSink& sink, media::Picture picture);
// A matte as a pass video takes it: grey in colour, 16 bits where the alpha is finer than 8.
media::Picture matte_picture(const hostsim::RgbaImage& keyed, std::span<const float> finished);
// The host's 8-bit image as a picture (a composite for a pass video).
media::Picture picture_of_argb(const hostsim::RgbaImage& image);

// Queues a frame of the video: its decoded planes (or picture), the keyed layer, and what the
// finishing made of them (a despilled picture's colour, a finer alpha).
void push_video_frame(FrameSink& sink, SourceFrame&& in, std::vector<uint8_t> keyed,
                      FinishedFrame finished = {});
// Ends the videos (OUTPUT's and its passes', each with its role) once their frames are queued:
// waits for every encoding, then writes each file in place; with `abandon` (a frame failed)
// leaves none. Throws an AppError "ROLE: why" when an encoding failed, leaving none, or when a
// file could not be written, leaving it and those after it.
void finish_video_sinks(const std::vector<std::pair<FrameSink*, std::string>>& sinks, bool abandon);

}  // namespace huesift_app
