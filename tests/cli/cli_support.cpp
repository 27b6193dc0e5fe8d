#include "cli_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace cli_test {
namespace fs = std::filesystem;

RunResult run_huesift(const std::vector<std::string>& args) {
    return run_program(std::string(HUESIFT_BIN_DIR) + "/huesift", args);
}

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& environment) {
    char out_name[] = "/tmp/huesift-cli-out-XXXXXX";
    char err_name[] = "/tmp/huesift-cli-err-XXXXXX";
    int out_fd = mkstemp(out_name);
    int err_fd = mkstemp(err_name);
    RunResult result;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, 0);
        for (const std::string& variable : environment) putenv(const_cast<char*>(variable.c_str()));
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(out_fd);
    close(err_fd);
    result.out = read_file(out_name);
    result.err = read_file(err_name);
    unlink(out_name);
    unlink(err_name);
    if (WIFEXITED(status)) {
        result.exit_code = WEXITSTATUS(status);
    } else {
        result.signalled = true;
        result.exit_code = 128 + WTERMSIG(status);
    }
    return result;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

TempDir::TempDir() {
    char name[] = "/tmp/huesift-cli-test-XXXXXX";
    dir_ = mkdtemp(name);
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

std::vector<std::string> TempDir::entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

bool file_exists(const std::string& path) {
    return fs::exists(fs::symlink_status(path));
}

void write_image(const std::string& path, int width, int height, int channels, OIIO::TypeDesc type,
                 const void* data, const std::map<std::string, int>& attributes) {
    auto out = OIIO::ImageOutput::create(path);
    ASSERT_TRUE(out) << path;
    OIIO::ImageSpec layout(width, height, channels, type);
    if (channels == 2) {
        layout.channelnames = {"Y", "A"};
        layout.alpha_channel = 1;
    }
    for (const auto& [name, value] : attributes) layout.attribute(name, value);
    ASSERT_TRUE(out->open(path, layout)) << out->geterror();
    ASSERT_TRUE(out->write_image(type, data)) << out->geterror();
    ASSERT_TRUE(out->close());
}

ReadImage read_image(const std::string& path) {
    ReadImage image;
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::open(path, &config);
    EXPECT_TRUE(in) << path << ": " << OIIO::geterror();
    if (!in) return image;
    const OIIO::ImageSpec& layout = in->spec();
    image.width = layout.width;
    image.height = layout.height;
    image.channels = layout.nchannels;
    image.alpha_channel = layout.alpha_channel;
    image.unassociated = layout.get_int_attribute("oiio:UnassociatedAlpha", 0) != 0;
    image.format = layout.format;
    image.data.resize(size_t(layout.width) * layout.height * layout.nchannels);
    EXPECT_TRUE(
        in->read_image(0, 0, 0, layout.nchannels, OIIO::TypeDesc::FLOAT, image.data.data()));
    in->close();
    return image;
}

// ---- JSON ----------------------------------------------------------------------------------
namespace {

struct Parser {
    const std::string& s;
    size_t i = 0;
    void skip() {
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    }
    bool literal(const char* word) {
        size_t n = std::strlen(word);
        if (s.compare(i, n, word) != 0) return false;
        i += n;
        return true;
    }
    bool string(std::string& out) {
        if (i >= s.size() || s[i] != '"') return false;
        ++i;
        while (i < s.size() && s[i] != '"') {
            char c = s[i++];
            if (c == '\\') {
                if (i >= s.size()) return false;
                char e = s[i++];
                switch (e) {
                    case 'n':
                        out += '\n';
                        break;
                    case 'r':
                        out += '\r';
                        break;
                    case 't':
                        out += '\t';
                        break;
                    case 'u': {
                        if (i + 4 > s.size()) return false;
                        unsigned v = std::stoul(s.substr(i, 4), nullptr, 16);
                        i += 4;
                        if (v >= 0x80) return false;  // the report escapes only control bytes
                        out += static_cast<char>(v);
                        break;
                    }
                    default:
                        out += e;
                }
            } else if (static_cast<unsigned char>(c) < 0x20) {
                return false;
            } else {
                out += c;
            }
        }
        if (i >= s.size()) return false;
        ++i;
        return true;
    }
    bool value(Json& v) {
        skip();
        if (i >= s.size()) return false;
        char c = s[i];
        if (c == '{') {
            v.kind = Json::OBJECT;
            ++i;
            skip();
            if (i < s.size() && s[i] == '}') return ++i, true;
            while (true) {
                skip();
                std::string key;
                if (!string(key)) return false;
                skip();
                if (i >= s.size() || s[i++] != ':') return false;
                Json member;
                if (!value(member)) return false;
                v.members.emplace_back(key, member);
                skip();
                if (i < s.size() && s[i] == ',') {
                    ++i;
                    continue;
                }
                return i < s.size() && s[i++] == '}';
            }
        }
        if (c == '[') {
            v.kind = Json::ARRAY;
            ++i;
            skip();
            if (i < s.size() && s[i] == ']') return ++i, true;
            while (true) {
                Json item;
                if (!value(item)) return false;
                v.items.push_back(item);
                skip();
                if (i < s.size() && s[i] == ',') {
                    ++i;
                    continue;
                }
                return i < s.size() && s[i++] == ']';
            }
        }
        if (c == '"') {
            v.kind = Json::STRING;
            return string(v.text);
        }
        if (literal("true")) return v.kind = Json::BOOL, v.boolean = true, true;
        if (literal("false")) return v.kind = Json::BOOL, true;
        if (literal("null")) return v.kind = Json::NUL, true;
        size_t start = i;
        if (i < s.size() && s[i] == '-') ++i;
        while (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '.' ||
                                s[i] == 'e' || s[i] == 'E' || s[i] == '+' || s[i] == '-'))
            ++i;
        if (i == start) return false;
        v.kind = Json::NUMBER;
        v.number = std::stod(s.substr(start, i - start));
        return true;
    }
};

}  // namespace

bool Json::has(const std::string& key) const {
    for (const auto& m : members)
        if (m.first == key) return true;
    return false;
}

const Json& Json::operator[](const std::string& key) const {
    for (const auto& m : members)
        if (m.first == key) return m.second;
    ADD_FAILURE() << "JSON member missing: " << key;
    static const Json none;
    return none;
}

bool parse_json(const std::string& text, Json& out) {
    Parser p{text};
    if (!p.value(out)) return false;
    p.skip();
    return p.i == text.size();
}

}  // namespace cli_test
