// The host's readers of a module's resources, on bytes of any shape: the resource container,
// the property lists in it, the ELF section reader on a file, and the localised string tables
// the host loads for a module.  Each must refuse what it cannot read, with a message, and read
// nothing outside the bytes it was given.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "hostsim/hostsim.h"

using namespace hostsim;

namespace {

constexpr uint16_t LANGUAGES[] = {LANGUAGE_ENGLISH, LANGUAGE_GERMAN, LANGUAGE_JAPANESE};

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "resources fuzzer: %s\n", what);
    std::abort();
}

// A reader that refuses must say why; one that accepts must not.
void expect_message(bool ok, const std::string& error, const char* reader) {
    if (!ok && error.empty()) {
        std::fprintf(stderr, "resources fuzzer: %s refused without a message\n", reader);
        std::abort();
    }
}

// The file the ELF reader is given: one per process, rewritten for every input.
const std::string& scratch_file() {
    static const std::string path = [] {
        const char* dir = std::getenv("TMPDIR");
        std::string p = std::string(dir != nullptr ? dir : "/tmp") + "/huesift-fuzz-elf-" +
                        std::to_string(getpid());
        std::atexit([] { std::remove(scratch_file().c_str()); });
        return p;
    }();
    return path;
}

void read_as_elf(const uint8_t* data, size_t size) {
    std::FILE* file = std::fopen(scratch_file().c_str(), "wb");
    if (file == nullptr) fail("cannot write the scratch file");
    if (size != 0 && std::fwrite(data, 1, size, file) != size)
        fail("cannot write the scratch file");
    std::fclose(file);
    std::vector<uint8_t> section;
    std::string error;
    const SectionLookup found = read_elf_section(scratch_file(), ".kqrsrc", section, error);
    expect_message(found == SectionLookup::found, error, "read_elf_section");
    if (found == SectionLookup::found) {
        std::vector<Resource> resources;
        parse_resource_container(section.data(), section.size(), resources, error);
    }
}

// The module's string tables as the host loads them at global init: the localised table of the
// host's language when it reads, else the module's compiled-in texts.
constexpr StringEntry COMPILED_IN[] = {{"k=compiled", 0, 0, 0}, {nullptr, 0, 0, 0}};
constexpr StringTableDescriptor DESCRIPTOR = {"FX", 2, COMPILED_IN, 0};

int32_t HOST_CALL load_every_text(int32_t command, HostInput* input, HostOutput*, ParamRecord**,
                                  ImageWorld*, void*) {
    if (command != CMD_GLOBAL_INIT) return RESULT_OK;
    void* table = const_cast<StringTableDescriptor*>(&DESCRIPTOR);
    if (input->load_string_table(&table, STRING_TABLE_ID) != RESULT_OK) return RESULT_OK;
    // Reading past the end is refused with an empty text; every text is read once.
    for (int32_t i = 0; i < 64; ++i) {
        const char* text = input->get_string(table, i, 0, 0);
        if (text == nullptr) fail("get_string answered null");
        if (text[0] == '\0' && i > 0) break;
    }
    input->dispose_string_table(&table);
    return RESULT_OK;
}

void load_string_tables(const std::vector<Resource>& resources) {
    Module module;
    module.resources = resources;
    module.entry = load_every_text;
    for (uint16_t language : LANGUAGES) {
        HostConfig config;
        config.language = language;
        Host host(module, config);
        send_command(host, CMD_GLOBAL_INIT);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<Resource> resources;
    std::string error;
    const bool parsed = parse_resource_container(data, size, resources, error);
    expect_message(parsed, error, "parse_resource_container");
    if (parsed) {
        for (const Resource& r : resources) {
            if (r.type != RESOURCE_PIPL) continue;
            PluginInfo info;
            std::string info_error;
            expect_message(
                parse_plugin_info(r.data.data(), r.data.size(), r.language, info, info_error),
                info_error, "parse_plugin_info");
        }
        load_string_tables(resources);
    }
    // The same bytes as a property list on their own, in each code page.
    for (uint16_t language : LANGUAGES) {
        PluginInfo info;
        std::string info_error;
        expect_message(parse_plugin_info(data, size, language, info, info_error), info_error,
                       "parse_plugin_info");
    }
    read_as_elf(data, size);
    return 0;
}
