// The finishing stages a compositor stacks on the layer after the keyer: garbage and holdout
// shapes, matte levels, choke and spread, soften, and despill. They run after the module, on
// the module's own alpha taken as float (alpha / 255), and never change what the module
// computes. Each stage is off in its default record; with every stage off nothing is read or
// written, so a front end's output stays byte for byte what it was.
//
// Order, as a compositor expects it: shapes, levels, choke, soften (all on the alpha, at float
// precision), then despill on the colour at the picture's own precision. Straight or
// premultiplied output comes after, as before.
//
// Thread safety: every function is a pure function of its arguments (the buffers it is given
// are its output); any number of threads may call them at once on different buffers. The
// stages split their work over `threads` threads (0: OpenImageIO's default, one a core), and
// the result is the same bytes for every thread count.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

#include "media/picture.h"

namespace huesift_finish {

// A setting outside its range, or buffers that do not fit the picture: one line naming the
// setting and its range.
struct FinishError : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

// --- Garbage and holdout shapes -------------------------------------------------------------

// A point in layer pixels: (0, 0) is the top left corner of the first pixel, whose centre is
// (0.5, 0.5).
struct ShapePoint {
    double x = 0;
    double y = 0;
};

enum class ShapeKind : uint8_t {
    polygon,    // the points in order, closed back to the first; three or more
    rectangle,  // two opposite corners
};

enum class ShapeRole : uint8_t {
    garbage,  // alpha is forced to 0 outside every garbage shape
    holdout,  // alpha is forced to 1 inside any holdout
};

// The shape's points at one time. Times are in whatever unit the caller keys its parameters
// in (seconds, frames); only their order and spacing matter here.
struct ShapeKey {
    double time = 0;
    std::vector<ShapePoint> points;
};

// One shape, still (one key) or animated (keys at increasing times, each with as many points
// as the first: point i of one key moves to point i of the next).
struct Shape {
    ShapeRole role = ShapeRole::garbage;
    ShapeKind kind = ShapeKind::polygon;
    // Width of the soft edge in pixels, centred on the outline, the coverage linear in the
    // distance to it. Below 1 the edge is one pixel wide: the outline antialiased.
    double feather = 0;
    std::vector<ShapeKey> keys;
};
inline constexpr double FINISH_FEATHER_MAX = 1000;
inline constexpr double FINISH_COORDINATE_LIMIT = 1e6;  // points lie within +-this
inline constexpr size_t FINISH_SHAPE_POINTS_MAX = 10000;

// The points at `time`: the first key's before it, the last key's after it, and between two
// keys each point linearly between its two positions.
std::vector<ShapePoint> shape_points_at(const Shape& shape, double time);
// The closed outline at `time`: a polygon's points, or a rectangle's four corners.
std::vector<ShapePoint> shape_outline_at(const Shape& shape, double time);

// --- Matte levels ---------------------------------------------------------------------------

// a = clamp((a - black) / (white - black), 0, 1) ^ (1 / gamma).
struct LevelsSettings {
    double black = 0;  // 0..1, below white
    double white = 1;  // 0..1, above black
    double gamma = 1;  // 0.1..10; above 1 lifts the mid-greys
};
inline constexpr double FINISH_GAMMA_MIN = 0.1;
inline constexpr double FINISH_GAMMA_MAX = 10;

// --- Choke and spread -----------------------------------------------------------------------

// A signed amount in pixels: above 0 the matte shrinks (choke), below 0 it grows (spread).
// Whole amounts are the grey-level erosion (dilation) over the square of side 2 * amount + 1;
// between two whole amounts the two results are blended linearly, so the matte moves
// continuously and monotonically with the amount, and a soft edge stays soft.
struct ChokeSettings {
    double amount = 0;
};
inline constexpr double FINISH_CHOKE_MAX = 100;  // -100..100

// --- Soften ---------------------------------------------------------------------------------

// A blur of the whole matte: a Gaussian of standard deviation radius / 2, cut at 1.5 x radius
// and lowered to meet zero there, so that it grows continuously with the radius (below 2/3 of
// a pixel it has no weight beside the centre). Computed as the centre plus the weighted
// differences to it, so every flat area (all 0, all 1) keeps its exact value: only the edges
// and specks soften, with no band boundary to leave a step.
struct SoftenSettings {
    double radius = 0;
};
inline constexpr double FINISH_SOFTEN_MAX = 100;

// --- Despill --------------------------------------------------------------------------------

enum class DespillLimit : uint8_t {
    average,  // the screen's channel is held to the average of the other two
    larger,   // to the larger of the other two (removes less)
};

// The screen's dominant channel (red, green or blue, the largest of `screen`) is lowered by
// `amount` times its excess over the limit: c -= amount * max(0, c - limit). Applied to the
// picture's colour as it is, at its own precision (the rule scales with the colour, so it
// holds for premultiplied colour too); alpha is left alone.
struct DespillSettings {
    double amount = 0;  // 0..1
    DespillLimit limit = DespillLimit::average;
    // The screen's colour, 0..1 a channel: the key colour, or a pick's 8-bit sample / 255.
    std::array<double, 3> screen = {0, 1, 0};
};

// --- All of them ----------------------------------------------------------------------------

struct FinishSettings {
    std::vector<Shape> shapes;
    LevelsSettings levels;
    ChokeSettings choke;
    SoftenSettings soften;
    DespillSettings despill;
};

// Throws a FinishError naming the first setting outside its range, e.g.
// "levels.gamma 20 is outside 0.1..10" or "shapes[1].keys[0] has 2 points; a polygon needs
// 3..10000".
void check_settings(const FinishSettings& settings);

// Whether a stage would change the alpha (shapes, levels, choke or soften on), or the colour
// (despill on). With neither, apply_finishing returns at once, and a front end keeps its
// 8-bit path as it is.
bool changes_alpha(const FinishSettings& settings);
bool changes_colour(const FinishSettings& settings);

// The module's 8-bit alpha as the stages take it: the first byte of each ARGB pixel / 255.
std::vector<float> alpha_from_argb(std::span<const uint8_t> argb);

// Every stage that is on, in order, at `time` (the unit of the shapes' keys). `alpha` holds
// one value a pixel of `colour` (width * height), top row first. Checks the settings and the
// sizes first (FinishError), then changes nothing unless a stage is on. When no stage changes
// the colour, `colour` may hold no samples at all and give only the size (a video frame whose
// colour goes to the encoder as decoded).
void apply_finishing(const FinishSettings& settings, double time, media::Picture& colour,
                     std::vector<float>& alpha, int threads = 0);

// The stages one by one, on a matte of `width` x `height` (alpha.size() == width * height);
// each leaves the matte untouched when its record is neutral. They check nothing:
// apply_finishing checks the settings and sizes before it calls them.
void apply_shapes(const std::vector<Shape>& shapes, double time, int32_t width, int32_t height,
                  std::span<float> alpha, int threads = 0);
void apply_levels(const LevelsSettings& levels, std::span<float> alpha, int threads = 0);
void apply_choke(const ChokeSettings& choke, int32_t width, int32_t height, std::span<float> alpha,
                 int threads = 0);
void apply_soften(const SoftenSettings& soften, int32_t width, int32_t height,
                  std::span<float> alpha, int threads = 0);
void apply_despill(const DespillSettings& despill, media::Picture& colour, int threads = 0);

}  // namespace huesift_finish
