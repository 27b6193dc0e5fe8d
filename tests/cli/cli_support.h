// Running the huesift program as a subprocess on fixture files, and reading what it wrote.
#pragma once

#include <OpenImageIO/imageio.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace cli_test {

struct RunResult {
    int exit_code = 0;  // 128 + signal when the program was killed by one
    bool signalled = false;
    std::string out;
    std::string err;
};

// Runs HUESIFT_BIN_DIR/huesift with these arguments (no shell involved).
RunResult run_huesift(const std::vector<std::string>& args);
// Runs a program with these arguments, adding "NAME=VALUE" variables to its environment.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& environment = {});

// The lines of a text, without empty trailing ones.
std::vector<std::string> lines_of(const std::string& text);

// A fresh folder for one test, removed with everything in it afterwards.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    const std::string& dir() const { return dir_; }
    // The names of the entries in the folder, sorted.
    std::vector<std::string> entries() const;

  private:
    std::string dir_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);

// Writes an image of the given channel type and layout with OpenImageIO; `attributes` are set
// on the image description (e.g. "oiio:UnassociatedAlpha").
void write_image(const std::string& path, int width, int height, int channels, OIIO::TypeDesc type,
                 const void* data, const std::map<std::string, int>& attributes = {});

// An image read back as floats, with what the file said about its alpha.
struct ReadImage {
    int width = 0, height = 0, channels = 0;
    int alpha_channel = -1;
    bool unassociated = false;
    OIIO::TypeDesc format;
    std::vector<float> data;  // as stored, 0..1
    float at(int x, int y, int c) const { return data[(size_t(y) * width + x) * channels + c]; }
    int byte(int x, int y, int c) const { return int(at(x, y, c) * 255.0f + 0.5f); }
};
ReadImage read_image(const std::string& path);

// A minimal JSON reader for the run report.
struct Json {
    enum Kind { NUL, BOOL, NUMBER, STRING, ARRAY, OBJECT } kind = NUL;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<Json> items;
    std::vector<std::pair<std::string, Json>> members;
    bool has(const std::string& key) const;
    const Json& operator[](const std::string& key) const;  // fails the test when missing
    const Json& operator[](size_t i) const { return items.at(i); }
    int64_t integer() const { return static_cast<int64_t>(number); }
};
// Parses the text; false when it is not one well-formed JSON value.
bool parse_json(const std::string& text, Json& out);

}  // namespace cli_test
