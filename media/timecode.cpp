#include "media/timecode.h"

#include <cstdlib>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/timecode.h>
}

namespace media {
namespace {

std::string tag(const AVDictionary* metadata) {
    const AVDictionaryEntry* e = av_dict_get(metadata, "timecode", nullptr, 0);
    return e && e->value ? e->value : "";
}

}  // namespace

std::string timecode_of(const AVFormatContext* input, const AVStream* video) {
    if (std::string own = tag(video->metadata); !own.empty()) return own;
    for (unsigned i = 0; i < input->nb_streams; ++i)
        if (std::string other = tag(input->streams[i]->metadata); !other.empty()) return other;
    return tag(input->metadata);
}

std::string timecode_after(const std::string& timecode, Rational rate, int64_t frames) {
    if (timecode.empty() || rate.num <= 0 || rate.den <= 0) return "";
    AVTimecode tc;
    if (av_timecode_init_from_string(&tc, AVRational{rate.num, rate.den}, timecode.c_str(),
                                     nullptr) < 0)
        return "";
    // FFmpeg carries a frame field past the rate into the seconds; a tape's clock has none.
    const size_t field = timecode.find_last_of(":;.");
    if (field == std::string::npos || std::atoi(timecode.c_str() + field + 1) >= int(tc.fps))
        return "";
    tc.flags |= AV_TIMECODE_FLAG_24HOURSMAX;
    // A day of frames at most: the clock comes round to the same time of day after it.
    const int64_t day = int64_t{tc.fps} * 86400;
    char text[AV_TIMECODE_STR_SIZE];
    av_timecode_make_string(&tc, text, static_cast<int>(frames % day));
    return text;
}

}  // namespace media
