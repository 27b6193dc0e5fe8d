// Small fixtures for the host's tests: resource containers and property lists written byte by
// byte, and an in-process module whose entry point runs whatever the test scripts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "hostsim/hostsim.h"

namespace fixtures {

using Bytes = std::vector<uint8_t>;

void put16(Bytes& out, uint16_t v);
void put32(Bytes& out, uint32_t v);
void put32be(Bytes& out, uint32_t v);

struct Entry {
    uint32_t type;
    int16_t id;
    uint16_t language;
    Bytes data;
};
// A container with the entries' data laid out after the table, in order.
Bytes container(const std::vector<Entry>& entries);

// A property list with the eleven properties, texts given in the language's own bytes.
Bytes pipl(const std::string& name, const std::string& category, const std::string& entry_point,
           int32_t version = 951809, int32_t global_flags = 0x8001);

// A localised string table: big-endian count, then the NUL-terminated texts.
Bytes lstr(const std::vector<std::string>& texts);

// A fresh directory under the test's temporary directory.
std::filesystem::path temp_dir(const std::string& name);
void write_file(const std::filesystem::path& path, const Bytes& bytes);
Bytes read_file(const std::filesystem::path& path);

// The scripted module: the entry point of every ScriptedModule runs `script`.
using Script = std::function<int32_t(int32_t command, HostInput* input, HostOutput* output,
                                     ParamRecord** params, ImageWorld* output_image, void* extra)>;
extern Script script;

// An in-process module: no file, no loader; its resources are what the test gives it.
struct ScriptedModule {
    hostsim::Module module;
    explicit ScriptedModule(std::vector<hostsim::Resource> resources = {});
};

// The compiled-in default texts as a module hands them to load_string_table.
struct DefaultTexts {
    std::vector<std::string> texts;
    std::vector<StringEntry> entries;
    StringTableDescriptor descriptor{};
    explicit DefaultTexts(std::vector<std::string> keyed_texts);
};

}  // namespace fixtures
