/*
 * Loads the module on the first call, hands later calls the same object, and exits if loading
 * fails.
 */
#include "fuzz/fuzz_module.h"

#include <cstdio>
#include <cstdlib>

hostsim::Module& fuzz_module() {
    static hostsim::Module* module = [] {
        const char* path = std::getenv("HUESIFT_FUZZ_MODULE");
        hostsim::LoadOutcome loaded =
            hostsim::load_module(path != nullptr ? path : HUESIFT_MODULE_PATH);
        if (loaded.module == nullptr) {
            std::fprintf(stderr, "fuzz: cannot load the module: %s\n", loaded.message.c_str());
            std::exit(1);
        }
        // A static raw pointer runs no destructor, so exit handlers still find the module loaded.
        return loaded.module.release();  // lives as long as the process
    }();
    return *module;
}
