// The colour configuration's side of app/colour.h: what asks OpenImageIO's ColorConfig (the file
// $OCIO names, else its built-in transforms), in the image library (image_library.h, which
// brings OpenImageIO), so that a run whose spaces are all one name never loads it. The program's
// functions of this header reach the library's through its table; colour.h's are the ones to call.
//
// Thread safety: every function may be called from any number of threads at once.
#pragma once

#include <string>
#include <vector>

#include "media/picture.h"

namespace huesift_app {

// Loads the configuration once: $OCIO's file when set, else the built-in one. Throws a
// bad-argument AppError naming $OCIO and why when its file is refused (every function here
// does, the configuration being loaded first).
void load_colour_config();

// Whether the configuration has the space `name` (converts it into linear).
bool config_has_space(const std::string& name);

// The spaces the configuration names, in its order: $OCIO's; none for the built-in one.
std::vector<std::string> config_space_names();

// key_layer and converted_picture of colour.h where the picture's space and `space` differ:
// through the configuration's processors. Throw a bad-argument AppError naming `what` when it
// cannot convert.
media::HostLayer config_key_layer(const media::Picture& picture, const std::string& key_space,
                                  const std::string& what);
media::Picture config_converted_picture(const media::Picture& picture, const std::string& space,
                                        const std::string& what);

}  // namespace huesift_app
