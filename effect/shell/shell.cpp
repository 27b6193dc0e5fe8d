// Placeholder: replaced by the shell's real handlers.
#include "shell/shell.h"

#include "keying/render.h"
#include "panel/panel.h"
#include "shell/instance.h"

// Each handler returns 0 without reading its arguments or writing the output record, and get_text
// gives a non-null pointer to static storage whatever the index.
int32_t effect_main(int32_t, HostInput*, HostOutput*, ParamRecord**, ImageWorld*, void*) {
    return 0;
}
int32_t about(HostInput*, HostOutput*) { return 0; }
int32_t global_init(HostInput*, HostOutput*) { return 0; }
int32_t global_release(HostInput*, HostOutput*) { return 0; }
int32_t define_params(HostInput*, HostOutput*) { return 0; }
const char* get_text(HostInput*, int32_t) { return ""; }
