/*
 * Routes keyed frames into image files or a video. A sink is first built from its path alone; an
 * image sink then encodes and stages each frame by itself, while a video sink has no writer until
 * the first frame gives the size. Opening makes the writer, registers its temporary file and
 * starts a queue on that writer, so it has to come before a push. Pushed frames pass through the
 * queue, and finish_video_sinks closes the queues before it finishes or drops the writers.
 */
#include "app/frame_sink.h"

#include <cstdio>
#include <exception>
#include <utility>

#include "app/cancel.h"
#include "app/errors.h"
#include "app/output_files.h"
#include "app/progress.h"

namespace huesift_app {

namespace {

// The video's writer, its temporary file known to the signal handler, and its encoding queue.
void open_writer(FrameSink& sink, int32_t width, int32_t height,
                 const media::WriterOptions& options) {
    {
        // Creation and registration share one section: between the two the temporary file may
        // exist while the signal handler does not yet know of it.
        UncutSection uncut;
        sink.writer = std::make_unique<media::VideoWriter>(sink.path, width, height, options);
        sink.writer_slot = register_temp(sink.writer->temporary_path());
    }
    // The queue is given the writer itself, so the writer has to exist first and outlive it.
    sink.encoder = std::make_unique<VideoEncodeQueue>(*sink.writer);
}

}  // namespace

// A video's sink gets only its path and flag here. An image's sink gets its pattern and format,
// but not its form, which the caller sets before stage_image_frame reads it.
FrameSink frame_sink_of(const std::string& role, const std::string& path, OutputKind kind) {
    FrameSink sink;
    sink.path = path;
    sink.video = media::is_video_path(path);
    if (!sink.video) {
        sink.pattern = parse_frame_pattern(role, path);
        sink.format = output_format(path, role, kind);
    }
    return sink;
}

std::string sink_target(const FrameSink& sink, int32_t frame) {
    return sink.video ? sink.path : frame_path(sink.pattern, frame);
}

void stage_image_frame(StagedOutputs& staged, const FrameSink& sink, int32_t frame,
                       const media::Picture& colour, const std::vector<uint8_t>& keyed,
                       std::span<const float> finished) {
    const std::string target = frame_path(sink.pattern, frame);
    // Preparing comes before encoding, so that if it throws, no work has been spent on the frame.
    staged.prepare(target, "OUTPUT");
    verbose_note("encoding OUTPUT " + in_quotes(target) + " as " + sink.format);
    staged.put(target, "OUTPUT",
               encode_keyed(colour, keyed, sink.form, sink.format, sink.compression, "OUTPUT",
                            target, finished));
}

void stage_matte_frame(StagedOutputs& staged, const FrameSink& sink, int32_t frame,
                       const hostsim::RgbaImage& keyed, std::span<const float> finished,
                       media::SampleType type) {
    const std::string target = frame_path(sink.pattern, frame);
    staged.prepare(target, "--matte");
    staged.put(
        target, "--matte",
        encode_matte(keyed, finished, type, sink.format, sink.compression, "--matte", target));
}

void stage_composite_frame(StagedOutputs& staged, const FrameSink& sink, int32_t frame,
                           const hostsim::RgbaImage& composite) {
    const std::string target = frame_path(sink.pattern, frame);
    staged.prepare(target, "--composite");
    staged.stage_image(target, "--composite", composite, OutputKind::RGB, sink.format);
}

void open_pass_video(FrameSink& sink, int32_t width, int32_t height, const FrameRate& rate,
                     int64_t frames, const std::string& codec, int threads) {
    media::WriterOptions w;
    w.codec = codec;
    w.alpha = false;
    // A matte picture may carry 16-bit samples, so the depth is asked for whatever the pass holds.
    w.depth = 16;
    w.frame_rate = {rate.num, rate.den};
    w.frame_count = frames;
    w.threads = threads;
    open_writer(sink, width, height, w);
}

void push_pass_frame(FrameSink& sink, media::Picture picture) {
    sink.encoder->push_ready(std::move(picture));
}

// A non-empty `finished` decides for 16 bits and needs one value for each pixel; otherwise the
// grey comes from the keyed layer's own alpha byte.
media::Picture matte_picture(const hostsim::RgbaImage& keyed, std::span<const float> finished) {
    const bool fine = !finished.empty();
    media::Picture grey = media::make_picture(
        keyed.width, keyed.height, fine ? media::SampleType::UINT16 : media::SampleType::UINT8);
    const size_t count = size_t(grey.pixel_count());
    for (size_t i = 0; i < count; ++i) {
        if (fine) {
            const uint16_t v = media::unit_to_uint16(finished[i]);
            for (int c = 0; c < 3; ++c) grey.samples16[i * 4 + c] = v;
            // Opaque, since the matte travels in the colour and a pass video has no alpha.
            grey.samples16[i * 4 + 3] = 65535;
        } else {
            // The host's pixels are A, R, G, B, so byte i * 4 is the alpha.
            for (int c = 0; c < 3; ++c) grey.samples8[i * 4 + c] = keyed.pixels[i * 4];
            grey.samples8[i * 4 + 3] = 255;
        }
    }
    return grey;
}

media::Picture picture_of_argb(const hostsim::RgbaImage& image) {
    media::Picture p = media::make_picture(image.width, image.height, media::SampleType::UINT8);
    const size_t count = size_t(p.pixel_count());
    for (size_t i = 0; i < count; ++i) {
        // Moves the alpha from first to last: the bytes 255, 10, 20, 30 become 10, 20, 30, 255.
        for (int c = 0; c < 3; ++c) p.samples8[i * 4 + c] = image.pixels[i * 4 + 1 + c];
        p.samples8[i * 4 + 3] = image.pixels[i * 4];
    }
    return p;
}

void open_video_sink(FrameSink& sink, int32_t width, int32_t height,
                     const media::WriterOptions& options, media::SampleType colour_type) {
    open_writer(sink, width, height, options);
    // No silent loss: what the codec cannot hold is said once (on a frame's thread, while
    // another may have a library's complaints silenced).
    const std::string codec = sink.writer->codec();
    // The codec is asked of the opened writer, not taken from the options. 16-bit input to qtrle
    // gets the second note, to a deeper codec none; half and float input gets the first note with
    // either.
    const bool eight_bit = codec == "qtrle" || codec == "vp9";
    if (colour_type == media::SampleType::HALF || colour_type == media::SampleType::FLOAT)
        ::dprintf(message_fd(),
                  "huesift: note: the %s codec holds no %s samples: colour is clamped to "
                  "0..1 and written at %s\n",
                  codec.c_str(), media::sample_type_name(colour_type),
                  eight_bit ? "8 bits" : "the codec's depth");
    else if (colour_type == media::SampleType::UINT16 && eight_bit)
        ::dprintf(message_fd(),
                  "huesift: note: the %s codec holds 8 bits: the input's 16-bit "
                  "colour is narrowed\n",
                  codec.c_str());
}

void push_video_frame(FrameSink& sink, SourceFrame&& in, std::vector<uint8_t> keyed,
                      FinishedFrame finished) {
    // The source's own layer is not passed on: the keyed layer takes its place. The frame's planes
    // and picture are moved out, so the caller cannot use them afterwards.
    sink.encoder->push(std::move(in.video), std::move(in.picture), std::move(keyed),
                       std::move(finished.alpha), finished.colour_changed);
}

void finish_video_sinks(const std::vector<std::pair<FrameSink*, std::string>>& sinks,
                        bool abandon) {
    // Every encoding ends before any file is put in place, so that one that failed leaves
    // none of them.
    std::string failed;
    // Each queue is closed even after another has failed, so that none is still writing when the
    // writers are dropped. Sinks without a writer, such as image sequences, are passed over.
    for (const auto& [sink, role] : sinks) {
        if (!sink->writer) continue;
        try {
            sink->encoder->close();
        } catch (const std::exception& e) {
            // The first failure is the one reported; later ones are dropped.
            if (failed.empty()) failed = role + ": " + e.what();
        }
        sink->encoder.reset();
    }
    // Skips sinks whose writer is already gone, so a call halfway through the last loop leaves
    // finished files in place and does not release their slots twice.
    const auto drop_all = [&] {
        for (const auto& [sink, role] : sinks) {
            if (!sink->writer) continue;
            sink->writer.reset();  // abandoned: no output rather than one with frames missing
            unregister_temp(sink->writer_slot);
        }
    };
    if (abandon || !failed.empty()) {
        drop_all();
        // A failed encoding throws even when the run is being abandoned; abandoning alone returns
        // quietly.
        if (!failed.empty()) throw AppError(failed);
        return;
    }
    for (const auto& [sink, role] : sinks) {
        if (!sink->writer) continue;
        try {
            // With three videos, a failure of the second leaves the first in place and drops the
            // second and third.
            sink->writer->finish();
        } catch (const media::MediaError& e) {
            drop_all();
            throw AppError(role + ": " + e.what());
        }
        sink->writer.reset();
        // The slot is given up only after the writer is done, so the signal handler knows the
        // temporary file until then.
        unregister_temp(sink->writer_slot);
    }
}

}  // namespace huesift_app
