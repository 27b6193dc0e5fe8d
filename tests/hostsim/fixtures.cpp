/*
 * Builds the binary inputs the host parses and the in-process module it calls. The put helpers
 * append integers in a fixed byte order whatever the machine's own is, and container, pipl and
 * lstr are stacked on them. Every ScriptedModule shares one entry function that forwards to the
 * global script, so a test sets script before the host makes a call, and a new script replaces the
 * behaviour of all of them.
 */
#include "fixtures.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace fixtures {

void put16(Bytes& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void put32be(Bytes& out, uint32_t v) {
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

Bytes container(const std::vector<Entry>& entries) {
    Bytes out = {'K', 'Q', 'R', 'S'};
    put32(out, 1);
    put32(out, static_cast<uint32_t>(entries.size()));
    // Data starts after the 12-byte header and 16 bytes per entry. With two entries the first data
    // is at 12 + 32 = 44, and if it is 5 bytes long the second starts at 49, with no alignment
    // between them.
    uint32_t offset = 12 + 16 * static_cast<uint32_t>(entries.size());
    for (const Entry& e : entries) {
        put32(out, e.type);
        put16(out, static_cast<uint16_t>(e.id));
        put16(out, e.language);
        put32(out, offset);
        put32(out, static_cast<uint32_t>(e.data.size()));
        offset += static_cast<uint32_t>(e.data.size());
    }
    // Must run in the same order as the loop above, which has already written the offsets.
    for (const Entry& e : entries) out.insert(out.end(), e.data.begin(), e.data.end());
    return out;
}

namespace {

// Appends one property: four words of header, the data, then zero fill that declared does not
// count. For eINF the declared length is 2 and two zero bytes follow. key must have at least four
// characters.
void property(Bytes& out, const char* key, const Bytes& data, uint32_t declared) {
    put32(out, HOST_FOURCC('P', 'L', 'I', 'X'));
    put32(out, HOST_FOURCC(key[0], key[1], key[2], key[3]));
    put32(out, 0);
    put32(out, declared);
    out.insert(out.end(), data.begin(), data.end());
    while (out.size() % 4 != 2) out.push_back(0);  // the list's header is 10 bytes long
}

// A length-prefixed text whose declared length counts the fill up to a multiple of four.
void text_property(Bytes& out, const char* key, const std::string& text) {
    // The length byte counts the text alone, so a text may have at most 255 bytes. For "PLIX
    // Huesift" it is 12, the 13 bytes are filled up to 16, and 16 is the declared length.
    Bytes data = {static_cast<uint8_t>(text.size())};
    data.insert(data.end(), text.begin(), text.end());
    while (data.size() % 4 != 0) data.push_back(0);
    property(out, key, data, static_cast<uint32_t>(data.size()));
}

Bytes word(uint32_t v) {
    Bytes b;
    put32(b, v);
    return b;
}

}  // namespace

Bytes pipl(const std::string& name, const std::string& category, const std::string& entry_point,
           int32_t version, int32_t global_flags) {
    Bytes out;
    put16(out, 1);
    put32(out, 0);
    // The number of properties, which must match the calls below. With the two fields before it
    // this makes the 10-byte header that the fill in property relies on.
    put32(out, 11);
    property(out, "kind", word(HOST_FOURCC('e', 'F', 'K', 'T')), 4);
    text_property(out, "name", name);
    text_property(out, "catg", category);
    // NUL-terminated in 8 bytes; a longer name (a test's) takes what it needs.
    Bytes entry(entry_point.begin(), entry_point.end());
    // Rounds up to the next multiple of four above the length, so at least one NUL remains: "main"
    // takes 8 bytes, a name of 8 characters takes 12.
    entry.resize(std::max<size_t>(8, (entry.size() + 4) & ~size_t{3}), 0);
    property(out, "wx86", entry, static_cast<uint32_t>(entry.size()));
    Bytes pvr, svr;
    put16(pvr, 2);
    put16(pvr, 0);
    put16(svr, 12);
    put16(svr, 12);
    property(out, "ePVR", pvr, 4);
    property(out, "eSVR", svr, 4);
    property(out, "eVER", word(static_cast<uint32_t>(version)), 4);
    property(out, "eINF", Bytes{0, 0}, 2);
    property(out, "eGLO", word(static_cast<uint32_t>(global_flags)), 4);
    text_property(out, "eMNA", "PLIX Huesift");
    property(out, "kqFL", word(0), 4);
    return out;
}

Bytes lstr(const std::vector<std::string>& texts) {
    Bytes out;
    put32be(out, static_cast<uint32_t>(texts.size()));
    for (const std::string& t : texts) {
        out.insert(out.end(), t.begin(), t.end());
        out.push_back(0);
    }
    // Fills to an even length: one text "ab" makes 4 + 3 = 7 bytes and gets one more zero.
    if (out.size() % 2 != 0) out.push_back(0);
    return out;
}

std::filesystem::path temp_dir(const std::string& name) {
    // The process id keeps test processes running at the same time out of each other's
    // directories.
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("hostsim_" + name + "_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

void write_file(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

Bytes read_file(const std::filesystem::path& path) {
    // A file that cannot be opened reads as empty bytes, with no error raised.
    std::ifstream file(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

Script script;

namespace {
int32_t HOST_CALL scripted_entry(int32_t command, HostInput* input, HostOutput* output,
                                 ParamRecord** params, ImageWorld* output_image, void* extra) {
    // Calling an empty std::function would throw, so without a script each command simply
    // succeeds.
    return script ? script(command, input, output, params, output_image, extra) : 0;
}
}  // namespace

ScriptedModule::ScriptedModule(std::vector<hostsim::Resource> resources) {
    module.path = "(scripted)";
    module.resources = std::move(resources);
    module.entry_point_name = "main";
    module.entry = scripted_entry;
}

DefaultTexts::DefaultTexts(std::vector<std::string> keyed_texts) : texts(std::move(keyed_texts)) {
    // The entries point into texts and the descriptor points into entries, so neither vector may
    // change after construction, and a copied object would still point into the original.
    for (const std::string& t : texts) entries.push_back(StringEntry{t.c_str(), 0, 0, 0});
    // The closing entry without text is included in the count: a single text gives a count of 2.
    entries.push_back(StringEntry{nullptr, -1, -1, 0});
    descriptor.tag = "FX";
    descriptor.count = static_cast<int32_t>(entries.size());
    descriptor.entries = entries.data();
}

}  // namespace fixtures
