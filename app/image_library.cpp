// The image library's one entry: its table of the functions of image_files.h, those of
// image_files.cpp and image_encode.cpp (-Bsymbolic binds them to the library's own), the
// codecs' threads, the colour configuration's functions (colour_config.cpp), and the finishing
// stages.
#include "app/image_library.h"

#include <OpenImageIO/imageio.h>

#include "app/colour_config.h"

namespace {

// One frame at a time: OpenEXR's and OpenImageIO's pools on the run's cores. Several: none,
// each frame's work on its own thread (-1: OpenEXR's work on the calling thread).
void codec_threads_for(int frames, int cores) {
    const bool pooled = frames == 1 && cores > 1;
    OIIO::attribute("exr_threads", pooled ? cores : -1);
    OIIO::attribute("threads", pooled ? cores : 1);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const huesift_app::ImageLibrary*
huesift_image_library() {
    using namespace huesift_app;
    static const ImageLibrary table{&check_reader_format,
                                    &check_writer_format,
                                    &output_format,
                                    &encode_image,
                                    &holds_deep_samples,
                                    &read_picture_file,
                                    &encode_picture,
                                    &codec_threads_for,
                                    &load_colour_config,
                                    &config_has_space,
                                    &config_space_names,
                                    &config_key_layer,
                                    &config_converted_picture,
                                    &encode_grey,
                                    &huesift_finish::apply_finishing,
                                    &huesift_finish::apply_despill};
    return &table;
}
