// Module files as the host reads them: languages and code pages, the resource container and
// the property lists, and loading a module with its entry point.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_api.h"

namespace hostsim {

// ---- Languages ----------------------------------------------------------------------------
constexpr uint16_t LANGUAGE_GERMAN = 1031;
constexpr uint16_t LANGUAGE_ENGLISH = 1033;
constexpr uint16_t LANGUAGE_SPANISH = 1034;
constexpr uint16_t LANGUAGE_FRENCH = 1036;
constexpr uint16_t LANGUAGE_ITALIAN = 1040;
constexpr uint16_t LANGUAGE_JAPANESE = 1041;

// "en", "de", "fr", "ja", "es", "it" (or a decimal language id) -> language id.
std::optional<uint16_t> language_from_code(std::string_view code);
// 1033 -> "en"; an unknown id gives its decimal text.
std::string language_code(uint16_t language);

// ---- Module resources ---------------------------------------------------------------------
struct Resource {
    uint32_t type = 0;  // HOST_FOURCC value, e.g. RESOURCE_PIPL
    int16_t id = 0;
    uint16_t language = 0;
    std::vector<uint8_t> data;
};

// Parses a resource container (magic "KQRS", version 1, 16-byte entries).  Every count, offset
// and size is checked against the buffer.  False with `error` naming the problem.
bool parse_resource_container(const uint8_t* bytes, size_t size, std::vector<Resource>& out,
                              std::string& error);

enum class SectionLookup { found, no_file, not_elf, no_section, malformed };
// Reads the named section of an ELF64 file from its section headers, without loading it.
SectionLookup read_elf_section(const std::string& path, const std::string& section,
                               std::vector<uint8_t>& out, std::string& error);

// One language's property list, as the host reads it.
struct PluginInfo {
    uint16_t language = 0;
    std::string kind;                       // "eFKT"
    std::string name;                       // UTF-8
    std::string category;                   // UTF-8
    std::string match_name;                 // "eMNA"
    std::string entry_point;                // "wx86"
    int16_t api_version[2] = {0, 0};        // "ePVR"
    int16_t interface_version[2] = {0, 0};  // "eSVR": of the effect interface it is written for
    int32_t version = 0;                    // "eVER", e.g. 951809
    std::string version_text;               // "1.13": the major and minor of `version`
    int16_t info = 0;                       // "eINF"
    int32_t global_flags = 0;               // "eGLO"
    int32_t extra_flags = 0;                // "kqFL"
    std::vector<std::string> keys;          // every property key in file order
};

// Parses a "PIPL" resource; the texts are decoded from the language's code page to UTF-8.
bool parse_plugin_info(const uint8_t* bytes, size_t size, uint16_t language, PluginInfo& out,
                       std::string& error);

// The major and minor version packed in the high bits of a property-list version.
std::string version_text(int32_t version);

// Code pages of the localised texts, decoded to UTF-8.  Bytes that do not decode become U+FFFD.
std::string cp1252_to_utf8(std::string_view text);
std::string cp932_to_utf8(std::string_view text);
// The code page a language's texts are written in: 932 for Japanese, else 1252.
int code_page_for(uint16_t language);

// ---- Module loading -----------------------------------------------------------------------
enum class LoadError {
    none,
    missing_file,
    not_a_module,    // the file is not a loadable shared object
    no_resources,    // no ".kqrsrc" section and no ".kqr" file beside it
    bad_resources,   // a resource container or property list that does not parse
    no_plugin_info,  // no "PIPL" 16000
    no_entry_point,  // the property list names no entry point, or the module lacks it
};
const char* load_error_name(LoadError error);

// A loaded module.  Owns the dlopen handle; its resources were read from the file itself.
class Module {
  public:
    Module() = default;
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    ~Module();

    std::string path;
    std::string resource_origin;  // "section .kqrsrc" or the path of the ".kqr" file
    std::vector<Resource> resources;
    std::vector<PluginInfo> plugin_infos;  // one per language, in container order
    std::string entry_point_name;
    EffectEntryProc entry = nullptr;
    void* library = nullptr;
};

struct LoadOutcome {
    std::unique_ptr<Module> module;  // null on failure
    LoadError error = LoadError::none;
    std::string message;  // one line naming the problem
};
LoadOutcome load_module(const std::string& path);

// The resource of that type and id: in `language` when present, else US English, else the first.
const Resource* find_resource(const Module& module, uint32_t type, int16_t id, uint16_t language);
// The property list in that language (same fallback); null when the module has none.
const PluginInfo* find_plugin_info(const Module& module, uint16_t language);

}  // namespace hostsim
