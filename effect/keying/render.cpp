// Placeholder: replaced by the render command.
#include "keying/render.h"

int32_t render_command(HostInput*, HostOutput*, ParamRecord**, ImageWorld*) { return 0; }
