// The frames a run renders: the list --frames names, and the share of it that --chunk gives
// one machine of a render farm.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/frame_sequence.h"

namespace huesift_app {

// The most frames one list may name, so that a mistyped range cannot take all the memory.
constexpr int64_t FRAME_LIST_LIMIT = 10'000'000;

// The text proposed for the program's help on --frames and --chunk.
constexpr const char* FRAME_LIST_HELP =
    "--frames LIST: frames and ranges separated by commas, such as 1-100, 1-100x2 (every "
    "second), 1,5,10-20, -10--1 or -5-5; ranges run upwards, and the frames are rendered in "
    "ascending order, each once. --chunk K/N: the K-th of N equal shares of the frames (K from "
    "1 to N); --chunk slurm takes K and N from the Slurm array job it runs in.";

// A frame list as its items, never as the frames they name, so that "1-10000000" over a shot of
// twenty frames costs what the twenty cost.
struct FrameList {
    std::vector<FrameRange> items;  // as given; each first <= last, its last on its step
};

// "--frames LIST": comma-separated items, each a frame N, a range A-B, or a range with a step
// A-BxS (A, A+S, A+2S, ... up to B). Frames may be negative ("-10--1", "-5-5"), within the
// FRAME_NUMBER_LIMIT of frame_sequence.h. The list is the set the items name, ascending:
// frames named twice ("1-10,5") are rendered once, and "20-30,1-5" renders 1 first. A range
// that runs downwards ("10-1") is refused rather than read as a countdown: rendering order
// does not change any output, so a countdown can only be a typo for 1-10. Also refused: an
// empty list or item, a step of 0, a step on a single frame, anything but digits, '-', ',' and
// 'x', and items naming more than FRAME_LIST_LIMIT frames together (counted before repeats are
// removed, so nothing is expanded first). Throws a bad-argument AppError naming `option` and
// the item.
FrameList parse_frame_list(const std::string& option, const std::string& text);

// The list from first to last, every frame.
FrameList frame_span(int32_t first, int32_t last);
// How many frames the list names, each once.
int64_t frame_list_size(const FrameList& list);
// Its lowest frame.
int32_t frame_list_first(const FrameList& list);

// The index-th of count shares of a frame list, index from 1.
struct Chunk {
    int32_t index = 1;
    int32_t count = 1;
};

// Reads the value of an environment variable; nullopt when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;
// The process's own environment.
EnvironmentLookup process_environment();

// "--chunk K/N" with 1 <= K <= N, or "--chunk slurm" for chunk_from_slurm(). Throws a
// bad-argument AppError naming `option` and the value.
Chunk parse_chunk(const std::string& option, const std::string& text,
                  const EnvironmentLookup& environment = process_environment());

// The chunk of a Slurm array job task: the task's position in its array (from
// SLURM_ARRAY_TASK_ID, SLURM_ARRAY_TASK_MIN and SLURM_ARRAY_TASK_STEP, which defaults to 1)
// among SLURM_ARRAY_TASK_COUNT tasks, so that "sbatch --array=0-9" and "--array=1-10" both
// make chunks 1/10 to 10/10. An array that is not one evenly stepped range ("--array=1,4,9"),
// where positions are not known, is refused with the advice to pass K/N; so is a missing or
// malformed variable.
Chunk chunk_from_slurm(const std::string& option, const EnvironmentLookup& environment);

// Positions [begin, end) of a chunk in a list of `size` frames. The shares are contiguous and
// in order, every frame lies in exactly one, their sizes differ by one at most and the larger
// ones come first. A share is empty when there are more chunks than frames: the program then
// renders nothing and exits 0, saying on stderr that the chunk has no frames, so that a farm
// may split every shot into the same number of tasks.
struct ChunkSpan {
    size_t begin = 0;
    size_t end = 0;
};
ChunkSpan chunk_span(size_t size, const Chunk& chunk);

// Frames a run was asked for that are not there, in runs as --frames writes them ("21-99x2"):
// the first FRAME_RUNS_KEPT in full, the frames of the rest only counted, so that any list over
// any shot is reported in a line.
constexpr size_t FRAME_RUNS_KEPT = 8;
struct MissingFrames {
    std::vector<FrameRange> runs;
    int64_t count = 0;     // every missing frame
    int64_t unlisted = 0;  // those past `runs`
};
// Adds frames above every frame added before; joins them to the last run where they continue it.
void add_missing(MissingFrames& missing, const FrameRange& frames);

// A chunk's share of a list, split by what is there.
struct FrameShare {
    std::vector<int32_t> present;  // ascending: the frames to key
    MissingFrames missing;
    int64_t size = 0;  // present and missing
};
// The chunk's share of `list` (its positions as chunk_span gives them, over every frame the list
// names), split into the frames `there` has (ascending, disjoint ranges of step 1: the files of
// a sequence, the frames of a video) and the others. Its time and memory go with the list's
// items and the frames present, not with the frames the list names (but where items overlap).
FrameShare share_frames(const FrameList& list, const Chunk& chunk,
                        const std::vector<FrameRange>& there);
// Ascending frames as ranges of consecutive ones, for share_frames.
std::vector<FrameRange> frame_ranges(const std::vector<int32_t>& frames);

}  // namespace huesift_app
