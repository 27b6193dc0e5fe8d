// A video's timecode: the SMPTE time of day its first frame carries ("01:00:00:00", or
// "01:00:00;00" for drop-frame), as a QuickTime timecode track or a stream or container tag
// holds it, counted on by frames through FFmpeg's own timecode arithmetic.
#pragma once

#include <cstdint>
#include <string>

#include "media/video.h"

struct AVFormatContext;
struct AVStream;

namespace media {

// The timecode of the file's video stream `video`: its own tag, else another stream's (a
// timecode track), else the container's; "" when none says.
std::string timecode_of(const AVFormatContext* input, const AVStream* video);

// The timecode `frames` frames after `timecode` at `rate`, past 24 hours from midnight again;
// "" when `timecode` is not a timecode at that rate (its frame field past the rate, a
// drop-frame one at a rate that drops none).
std::string timecode_after(const std::string& timecode, Rational rate, int64_t frames);

}  // namespace media
