// The finishing stages (finish/finish.h) in a run of `key`: the options that set them, the
// settings a run finishes with on its host clock, and a keyed frame finished. The stages run
// after the module, on its exact alpha, and change nothing the module computes; with every
// stage off a frame takes the module's 8-bit path as before, byte for byte.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/frame_time.h"
#include "app/values.h"
#include "finish/finish.h"
#include "hostsim/image.h"
#include "media/picture.h"

namespace huesift_app {

// A shape as --garbage or --holdout gives it: its keys' times as written (seconds or frames),
// converted to the run's clock once the rate is known.
struct ShapeOption {
    huesift_finish::Shape shape;
    std::vector<KeyTime> times;  // one a key
    std::string option;          // "--garbage", "--holdout", and the text, for messages
    std::string text;
};

// The finishing the command line asks for; what it leaves out comes from a settings file, else
// is off.
struct FinishOptions {
    std::vector<ShapeOption> shapes;
    std::optional<double> black, white, gamma, choke, soften, despill;
    std::optional<huesift_finish::DespillLimit> despill_limit;
    std::optional<std::array<uint8_t, 3>> screen;  // --screen RRGGBB
    std::optional<PixelPoint> screen_at;           // --screen X,Y: the layer's colour there
};

// "[rect:]X,Y:X,Y[:X,Y...][@T][;X,Y:...@T]...[/FEATHER]": a polygon (three points or more) or a
// rectangle (two opposite corners) in layer pixels, still or with a key at each time T
// (seconds, or frames as "48f"), feathered over FEATHER pixels. Throws a bad-argument AppError
// naming `option` and the text.
ShapeOption parse_shape(const std::string& option, huesift_finish::ShapeRole role,
                        const std::string& text);
// A finishing amount: a decimal number within low..high.
double parse_finish_number(const std::string& option, const std::string& text, double low,
                           double high);
// "average" or "larger".
huesift_finish::DespillLimit parse_despill_limit(const std::string& option,
                                                 const std::string& text);
// "RRGGBB" or "X,Y", into `options`.
void parse_screen(const std::string& option, const std::string& text, FinishOptions& options);

// Whether the command line sets any finishing at all (a stage, a shape, a screen).
bool any_finish_option(const FinishOptions& options);

// What the screen's colour can be taken from when the command line names none: the key colour
// (--key-colour), and the layer the eyedroppers acted on with the point of the last pick of
// the key tool.
struct ScreenSources {
    std::optional<std::array<uint8_t, 3>> key_colour;
    const hostsim::RgbaImage* layer = nullptr;
    std::optional<PixelPoint> key_pick;
};

// The settings a run finishes with: those of `file` (a settings file's, its shapes' times in
// frames from the shot's first frame; null for none) with the command line's over them (its shapes
// added), every shape time on the host clock of `rate`. Despill's screen colour: --screen, else the
// key colour, else the layer's colour at the last key pick, else the file's. Throws a bad-argument
// AppError of one line naming the value: a time past the clock, a despill with no screen
// colour, or a setting the stages refuse.
huesift_finish::FinishSettings run_finish_settings(const FinishOptions& options,
                                                   const huesift_finish::FinishSettings* file,
                                                   const FrameRate& rate,
                                                   const ScreenSources& sources);

// Shape key times from frames counted from the shot's first frame (a settings file's, as its
// parameters' keyframes count) to the host clock of `rate`, where time 0 is that frame, or
// back.
huesift_finish::FinishSettings finish_on_clock(huesift_finish::FinishSettings settings,
                                               const FrameRate& rate);
huesift_finish::FinishSettings finish_in_frames(huesift_finish::FinishSettings settings,
                                                const FrameRate& rate);

// Whether any stage is on.
bool finishing_on(const huesift_finish::FinishSettings& settings);

// A keyed frame's finishing at host time `time`: despill on `colour` (the frame's colour at
// its own precision; may be empty when no stage changes colour) in place, and the finished
// alpha, left empty when no stage changes alpha (the module's 8-bit alpha is then the
// output's).
struct FinishedFrame {
    std::vector<float> alpha;
    bool colour_changed = false;
};
FinishedFrame finish_frame(const huesift_finish::FinishSettings& settings, int32_t time,
                           media::Picture& colour, const hostsim::RgbaImage& keyed,
                           int threads = 0);

// The finished frame as the host's 8-bit straight image, for an 8-bit matte and a composite:
// the keyed frame with the despilled colour and the finished alpha, each rounded to 8 bits.
hostsim::RgbaImage finished_argb(const hostsim::RgbaImage& keyed, const media::Picture& colour,
                                 const FinishedFrame& finished);

}  // namespace huesift_app
