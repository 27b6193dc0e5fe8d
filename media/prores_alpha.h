// ProRes 4444 frames whose colour is kept as coded and whose alpha is coded anew. Keying changes
// only a frame's alpha, and in ProRes the alpha of each slice is coded on its own, after the
// colour's coefficients: so a keyed ProRes frame needs no colour encode (about four fifths of the
// codec's work) and loses nothing to a second generation. Internal to media/.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/frame.h>
}

namespace media::detail {

// Rewrites `coded`, a progressive 4:4:4 ProRes frame of `width` x `height`, into `out` (a fresh
// packet): each slice keeps its colour's bytes and gets the alpha of `alpha`'s fourth plane (10
// bits a sample, as yuva444p10le), coded as prores_ks codes it: 16 bits a sample, lossless, the
// same bytes. Without `alpha` the frame is written without alpha. False (and `out` left empty)
// when `coded` is no such frame or is damaged, or when a slice would outgrow its 16-bit size:
// the frame is then encoded instead.
bool recode_prores_alpha(const AVPacket& coded, int width, int height, const AVFrame* alpha,
                         AVPacket& out);

}  // namespace media::detail
