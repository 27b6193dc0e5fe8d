// Fixtures for the media tests: a temporary folder, small videos made by the ffmpeg program,
// and FFmpeg-level views of a file (its packets) to compare outputs with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/picture.h"
#include "media/video.h"

namespace media_test {

// A fresh folder for the test process, removed with everything in it at exit.
const std::string& temp_dir();
std::string temp_path(const std::string& name);

// Runs the ffmpeg program (no shell) quietly; true when it succeeded.
bool run_ffmpeg(const std::vector<std::string>& args);

// A video made once per process by ffmpeg from its test source, by name:
//   prores_alpha.mov   ProRes 4444 with a moving alpha ramp, 12 frames 64x48 at 24 fps
//   prores422.mov      ProRes 422 HQ (no alpha), 6 frames
//   alpha.webm         VP9 with alpha (libvpx), 12 frames
//   png_alpha.mov      PNG in MOV with alpha, 6 frames
//   qtrle_alpha.mov    QuickTime Animation (argb), 6 frames
//   audio.mov          ProRes 4444 at 30000/1001 fps plus two PCM audio streams, 15 frames
//   audio.webm         VP9 with alpha plus Opus audio, 15 frames
//   vfr.mov            ProRes 4444 of variable frame rate: 12 frames 1/24 s apart, then 12
//                      3/24 s apart, and PCM audio as long (46/24 s)
//   vfr.webm           the same in VP9 with alpha, and Opus audio
//   crowded.mov        ProRes 4444, 6 frames 0.4 ms apart
// The alpha of pixel (x, y) in frame n of the alpha fixtures is alpha_at(x, y, n).
const std::string& fixture(const std::string& name);
int alpha_at(int x, int y, int n);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);
// The names in a folder, sorted.
std::vector<std::string> entries(const std::string& dir);

// Every packet of every stream of one media type, in file order: the stream index and data.
struct Packet {
    int stream = 0;
    bool audio = false;
    int64_t pts = 0;
    std::string data;
};
std::vector<Packet> packets_of(const std::string& path, bool audio);
// Where a file's audio or video ends: the latest end of a packet's time, in seconds.
double stream_end(const std::string& path, bool audio);
// Every audio and video packet, in file order.
std::vector<Packet> all_packets(const std::string& path);

// A 8-bit picture with colour varying by position and frame, and alpha_at() as alpha.
media::Picture pattern_picture(int width, int height, int n);

// All frames of a video as pictures.
std::vector<media::Picture> read_all(const std::string& path, media::VideoInfo* info = nullptr);

}  // namespace media_test
