// Loading a module: its resources come from the file (never from calling into it), the entry
// point's name from its property list.
#if !defined(_WIN32)  // Windows loads with LoadLibrary: hostsim/win32/module_win32.cpp
#include <dlfcn.h>
#include <sys/stat.h>
#endif

#include <filesystem>
#include <fstream>
#include <iterator>

#include "hostsim/hostsim.h"

namespace hostsim {

#if !defined(_WIN32)
// Turns a module path into a Module whose entry point can be called, or into a LoadOutcome holding
// an error and a one-line message. load_module reads the resources from the file first, then opens
// the library, parses the container and its property lists, and last looks up the symbol those
// lists name. The Module owns the library handle, so an early return after the open closes it
// here, and `entry` must not be called once the Module is gone. The two find functions hand out
// pointers into the module's own vectors.
Module::~Module() {
    if (library != nullptr) dlclose(library);
}
#endif

const char* load_error_name(LoadError error) {
    switch (error) {
        case LoadError::none:
            return "none";
        case LoadError::missing_file:
            return "missing file";
        case LoadError::not_a_module:
            return "not a module";
        case LoadError::no_resources:
            return "no resources";
        case LoadError::bad_resources:
            return "malformed resources";
        case LoadError::no_plugin_info:
            return "no property list";
        case LoadError::no_entry_point:
            return "no entry point";
    }
    // The switch has no default, so this is reached only by a value that is none of the
    // enumerators.
    return "unknown";
}

#if !defined(_WIN32)
namespace {

// Leaves `outcome.module` null, which is how callers tell a failed load from a good one.
LoadOutcome failure(LoadError error, std::string message) {
    LoadOutcome outcome;
    outcome.error = error;
    outcome.message = std::move(message);
    return outcome;
}

// An empty file still counts as read; parse_resource_container then refuses it for lacking a
// header.
bool read_whole_file(const std::string& path, std::vector<uint8_t>& out) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    out.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return !file.bad();
}

}  // namespace

LoadOutcome load_module(const std::string& path) {
    struct stat info;
    // stat follows symbolic links, so a link to a module passes and the regular-file test below
    // judges its target.
    if (path.empty() || stat(path.c_str(), &info) != 0) {
        return failure(LoadError::missing_file, "module file not found: " + path);
    }
    if (!S_ISREG(info.st_mode)) {
        return failure(LoadError::not_a_module, path + " is not a regular file");
    }

    auto module = std::make_unique<Module>();
    module->path = path;

    // The resources first: a file that is not even ELF needs no loader to be refused.
    std::vector<uint8_t> container;
    std::string error;
    // Only `found` and `no_section` get past the three checks below; a module without the section
    // may still have its resources beside it.
    SectionLookup lookup = read_elf_section(path, ".kqrsrc", container, error);
    if (lookup == SectionLookup::no_file) return failure(LoadError::missing_file, error);
    if (lookup == SectionLookup::not_elf) {
        return failure(LoadError::not_a_module, "not a module: " + error);
    }
    if (lookup == SectionLookup::malformed) {
        return failure(LoadError::not_a_module, "not a module: " + error);
    }

    // RTLD_NOW makes unresolved functions fail here, with a message, and not at some later call
    // into the module. RTLD_LOCAL keeps its symbols from resolving references in libraries loaded
    // after it.
    module->library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module->library == nullptr) {
        const char* why = dlerror();
        return failure(LoadError::not_a_module,
                       "not a module: " + path + ": " + (why ? why : "cannot be loaded"));
    }

    if (lookup == SectionLookup::found) {
        module->resource_origin = "section .kqrsrc";
    } else {
        // Swaps the last extension: "fx/glow.so" looks for "fx/glow.kqr", and a bare "glow" for
        // "glow.kqr".
        std::filesystem::path beside = std::filesystem::path(path).replace_extension(".kqr");
        std::error_code ec;
        // With `ec` passed, a file system error reads as "not a regular file" and does not throw.
        if (!std::filesystem::is_regular_file(beside, ec)) {
            return failure(
                LoadError::no_resources,
                "no resources in " + path + ": no .kqrsrc section and no " + beside.string());
        }
        if (!read_whole_file(beside.string(), container)) {
            return failure(LoadError::no_resources, "cannot read " + beside.string());
        }
        module->resource_origin = beside.string();
    }
    if (!parse_resource_container(container.data(), container.size(), module->resources, error)) {
        return failure(LoadError::bad_resources,
                       "malformed resources in " + module->resource_origin + ": " + error);
    }

    for (const Resource& r : module->resources) {
        if (r.type != RESOURCE_PIPL || r.id != PIPL_RESOURCE_ID) continue;
        PluginInfo pipl;
        // One malformed list refuses the whole module, even when the lists of other languages
        // parse.
        if (!parse_plugin_info(r.data.data(), r.data.size(), r.language, pipl, error)) {
            return failure(LoadError::bad_resources,
                           "malformed resources in " + module->resource_origin + ": " + error);
        }
        module->plugin_infos.push_back(std::move(pipl));
    }
    if (module->plugin_infos.empty()) {
        return failure(LoadError::no_plugin_info, "no property list (PIPL " +
                                                      std::to_string(PIPL_RESOURCE_ID) + ") in " +
                                                      module->resource_origin);
    }

    // Cannot be null here, because an empty list has just been refused. Without an English list
    // the first one in the container names the entry point.
    const PluginInfo* pipl = find_plugin_info(*module, LANGUAGE_ENGLISH);
    module->entry_point_name = pipl->entry_point;
    if (module->entry_point_name.empty()) {
        return failure(LoadError::no_entry_point,
                       "no entry point: the property list of " + path + " names none");
    }
    dlerror();
    void* symbol = dlsym(module->library, module->entry_point_name.c_str());
    if (symbol == nullptr) {
        return failure(LoadError::no_entry_point, "no entry point: " + path + " has no symbol \"" +
                                                      module->entry_point_name + "\"");
    }
    module->entry = reinterpret_cast<EffectEntryProc>(symbol);

    LoadOutcome outcome;
    outcome.module = std::move(module);
    return outcome;
}
#endif

// Finds the best match in one pass. With German (1031) and English (1033) stored, a request for
// 1036 gives the English one. Null when no resource has that type and id; otherwise the pointer
// holds only while `module.resources` is unchanged.
const Resource* find_resource(const Module& module, uint32_t type, int16_t id, uint16_t language) {
    const Resource* english = nullptr;
    const Resource* first = nullptr;
    for (const Resource& r : module.resources) {
        if (r.type != type || r.id != id) continue;
        if (r.language == language) return &r;
        if (r.language == LANGUAGE_ENGLISH && english == nullptr) english = &r;
        if (first == nullptr) first = &r;
    }
    return english != nullptr ? english : first;
}

// Same order of preference as find_resource, and the pointer likewise lives only as long as
// `plugin_infos` stays unchanged.
const PluginInfo* find_plugin_info(const Module& module, uint16_t language) {
    const PluginInfo* english = nullptr;
    for (const PluginInfo& p : module.plugin_infos) {
        if (p.language == language) return &p;
        if (p.language == LANGUAGE_ENGLISH && english == nullptr) english = &p;
    }
    if (english != nullptr) return english;
    return module.plugin_infos.empty() ? nullptr : &module.plugin_infos.front();
}

}  // namespace hostsim
