// The module the session fuzzer plays: loaded once per process, from HUESIFT_FUZZ_MODULE when
// that is set, else from the build's own module.
#pragma once

#include "hostsim/hostsim.h"

// Exits with the loader's message when the module does not load: no session can run then.
hostsim::Module& fuzz_module();
