// The image library's one entry: its table of the functions of image_files.h, those of
// image_files.cpp and image_encode.cpp (-Bsymbolic binds them to the library's own).
#include "app/image_library.h"

extern "C" __attribute__((visibility("default"))) const huesift_app::ImageLibrary*
huesift_image_library() {
    using namespace huesift_app;
    static const ImageLibrary table{&check_reader_format, &check_writer_format, &output_format,
                                    &encode_image,        &holds_deep_samples,  &read_picture_file,
                                    &encode_picture};
    return &table;
}
