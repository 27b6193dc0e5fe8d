#include "app/frame_sink.h"

#include <cstdio>
#include <exception>
#include <utility>

#include "app/cancel.h"
#include "app/errors.h"
#include "app/output_files.h"
#include "app/progress.h"

namespace huesift_app {

FrameSink frame_sink_of(const std::string& role, const std::string& path) {
    FrameSink sink;
    sink.path = path;
    sink.video = media::is_video_path(path);
    if (!sink.video) {
        sink.pattern = parse_frame_pattern(role, path);
        sink.format = output_format(path, role, OutputKind::ARGB);
    }
    return sink;
}

std::string sink_target(const FrameSink& sink, int32_t frame) {
    return sink.video ? sink.path : frame_path(sink.pattern, frame);
}

void write_image_frame(const FrameSink& sink, int32_t frame, const media::Picture& colour,
                       const std::vector<uint8_t>& keyed, std::span<const float> finished) {
    const std::string target = frame_path(sink.pattern, frame);
    StagedOutputs staged;
    staged.prepare(target, "OUTPUT");
    verbose_note("encoding OUTPUT " + in_quotes(target) + " as " + sink.format);
    staged.put(target, "OUTPUT",
               encode_keyed(colour, keyed, sink.form, sink.format, sink.compression, "OUTPUT",
                            target, finished));
    staged.commit();
    reopen_after_commit();
}

void open_video_sink(FrameSink& sink, int32_t width, int32_t height,
                     const media::WriterOptions& options, media::SampleType colour_type) {
    {
        UncutSection uncut;
        sink.writer = std::make_unique<media::VideoWriter>(sink.path, width, height, options);
        sink.writer_slot = register_temp(sink.writer->temporary_path());
    }
    sink.encoder = std::make_unique<VideoEncodeQueue>(*sink.writer);
    // No silent loss: what the codec cannot hold is said once.
    const std::string codec = sink.writer->codec();
    const bool eight_bit = codec == "qtrle" || codec == "vp9";
    if (colour_type == media::SampleType::HALF || colour_type == media::SampleType::FLOAT)
        std::fprintf(stderr,
                     "huesift: note: the %s codec holds no %s samples: colour is clamped to "
                     "0..1 and written at %s\n",
                     codec.c_str(), media::sample_type_name(colour_type),
                     eight_bit ? "8 bits" : "the codec's depth");
    else if (colour_type == media::SampleType::UINT16 && eight_bit)
        std::fprintf(stderr,
                     "huesift: note: the %s codec holds 8 bits: the input's 16-bit "
                     "colour is narrowed\n",
                     codec.c_str());
}

void push_video_frame(FrameSink& sink, SourceFrame&& in, std::vector<uint8_t> keyed,
                      FinishedFrame finished) {
    sink.encoder->push(std::move(in.video), std::move(in.picture), std::move(keyed),
                       std::move(finished.alpha), finished.colour_changed);
}

void finish_video_sink(FrameSink& sink, bool abandon) {
    if (!sink.writer) return;
    std::string failed_encoding;
    try {
        sink.encoder->close();
    } catch (const std::exception& e) {
        failed_encoding = e.what();
    }
    sink.encoder.reset();
    if (abandon || !failed_encoding.empty()) {
        sink.writer.reset();  // abandoned: no output rather than one with frames missing
        if (!failed_encoding.empty()) {
            unregister_temp(sink.writer_slot);
            throw AppError("OUTPUT: " + failed_encoding);
        }
    } else {
        try {
            sink.writer->finish();
        } catch (const media::MediaError& e) {
            sink.writer.reset();
            unregister_temp(sink.writer_slot);
            throw AppError(std::string("OUTPUT: ") + e.what());
        }
    }
    unregister_temp(sink.writer_slot);
}

}  // namespace huesift_app
