/*
 * Resolves each output name to a regular file, an open descriptor or a device, and holds results
 * back until the run has all of them. StagedOutputs keeps one entry per path and role: entry()
 * asks place_output for the destination and opens a temporary file beside a regular target, put()
 * fills that file or keeps stream bytes in memory, and commit() writes the streams before it
 * renames the files. Failures are thrown through cannot_write, and the destructor then deletes the
 * temporaries that are left. check_distinct_paths stages nothing; it compares names by what they
 * lead to.
 */
#include "output_files.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <random>
#include <set>
#include <system_error>

#include "cancel.h"
#include "cli_error.h"
#include "progress.h"

namespace huesift_cli {
namespace {

namespace fs = std::filesystem;

// As the system's own path lookup allows.
constexpr int MAX_LINK_HOPS = 40;
// ".huesift-" and six letters: short, so that any name the folder takes can be replaced.
constexpr const char* TEMP_PREFIX = ".huesift-";
constexpr int TEMP_LETTERS = 6;

[[noreturn]] void cannot_write(const std::string& role, const std::string& path,
                               const std::string& why) {
    throw CliError("cannot write " + role + " " + in_quotes(path) + ": " + why);
}

std::string parent_of(const std::string& path) {
    std::string dir = fs::path(path).parent_path().string();
    return dir.empty() ? "." : dir;
}

// The descriptor a path names by the system's conventions (/dev/stdout, /dev/fd/N,
// /proc/self/fd/N); -1 for none. Opening those names would start a new file position, or for
// a file truncate it; writing to the descriptor itself is what the caller meant.
int descriptor_named(const std::string& path) {
    const std::string p = fs::path(path).lexically_normal().string();
    if (p == "/dev/stdin") return STDIN_FILENO;
    if (p == "/dev/stdout") return STDOUT_FILENO;
    if (p == "/dev/stderr") return STDERR_FILENO;
    for (const std::string& prefix :
         {std::string("/dev/fd/"), std::string("/proc/self/fd/"),
          std::string("/proc/thread-self/fd/"), "/proc/" + std::to_string(::getpid()) + "/fd/"}) {
        if (p.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string number = p.substr(prefix.size());
        // Nine digits at most keep the value within an int, so std::stoi cannot throw. "/dev/fd/"
        // and "/dev/fd/3x" give -1 and are then looked up as ordinary paths.
        if (number.empty() || number.size() > 9 ||
            number.find_first_not_of("0123456789") != std::string::npos)
            return -1;
        return std::stoi(number);
    }
    return -1;
}

// lstat gives ENOENT for a missing last part and for a missing folder alike; this tells them
// apart. A normal return means that dir exists and is a folder.
void check_folder(const std::string& role, const std::string& path, const std::string& dir) {
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0) {
        const int err = errno;
        if (err == ENOENT)
            cannot_write(role, path, "the folder " + in_quotes(dir) + " does not exist");
        if (err == ENOTDIR)
            cannot_write(role, path,
                         in_quotes(dir) + " is not a folder: a part of its path is a file");
        cannot_write(role, path, "the folder " + in_quotes(dir) + ": " + errno_text(err));
    }
    if (!S_ISDIR(st.st_mode)) cannot_write(role, path, in_quotes(dir) + " is not a folder");
}

std::string read_link(const std::string& role, const std::string& path, const std::string& link) {
    std::vector<char> buffer(PATH_MAX + 1);
    ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
    if (n < 0)
        cannot_write(role, path,
                     "cannot follow the link " + in_quotes(link) + ": " + errno_text(errno));
    // readlink cuts a long target short without an error and adds no terminating zero, so a full
    // buffer counts as too long and the length comes from n.
    if (size_t(n) >= buffer.size()) cannot_write(role, path, errno_text(ENAMETOOLONG));
    return std::string(buffer.data(), size_t(n));
}

// Only proposes a name; entry() makes sure it is new by opening it with O_EXCL. The file goes into
// the target's own folder because rename cannot cross file systems.
std::string temp_name(const std::string& dir) {
    static std::mt19937_64 random{std::random_device{}()};
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = TEMP_PREFIX;
    for (int i = 0; i < TEMP_LETTERS; ++i) name += letters[random() % (sizeof letters - 1)];
    return dir + "/" + name;
}

// Writes all of `bytes`; the errno of the failure, or 0. A stream left non-blocking by
// whoever opened it is waited for.
int write_all(int fd, const std::vector<uint8_t>& bytes) {
    // Counts the bytes accepted so far, as write may take fewer than asked: if 4 of 10 go out, the
    // next call offers the remaining 6.
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Waits without a time limit. The result of poll can be ignored because the loop tries
            // the write again and meets any error there.
            pollfd ready{fd, POLLOUT, 0};
            ::poll(&ready, 1, -1);
            continue;
        }
        if (n < 0) return errno;
        if (n == 0) return EIO;
        done += size_t(n);
    }
    return 0;
}

// Makes a renamed file's directory entry durable too.
void sync_folder(const std::string& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

// Follows links by hand, one per turn, until it reaches a descriptor name, a missing name or
// something that is not a link. It creates nothing, so check_distinct_paths can call it too.
OutputPlace place_output(const std::string& path, const std::string& role) {
    OutputPlace place;
    if (path.empty()) cannot_write(role, path, "the name is empty");
    std::string current = path == "-" ? "/dev/stdout" : path;
    for (int hop = 0;; ++hop) {
        const int fd = descriptor_named(current);
        if (fd >= 0) {
            const int flags = ::fcntl(fd, F_GETFL);
            if (flags < 0)
                cannot_write(role, path, "descriptor " + std::to_string(fd) + " is not open");
            if ((flags & O_ACCMODE) == O_RDONLY)
                cannot_write(role, path,
                             "descriptor " + std::to_string(fd) + " is not open for writing");
            place.kind = OutputPlace::DESCRIPTOR;
            place.fd = fd;
            return place;
        }
        struct stat st;
        if (::lstat(current.c_str(), &st) != 0) {
            const int err = errno;
            if (err != ENOENT && err != ENOTDIR) cannot_write(role, path, errno_text(err));
            // A missing name is a file to create, provided its folder exists. A link to a missing
            // name ends here too, with the link's target as the new file.
            check_folder(role, path, parent_of(current));
            if (err == ENOTDIR) cannot_write(role, path, errno_text(err));
            place.kind = OutputPlace::FILE;
            place.target = current;
            return place;
        }
        if (S_ISLNK(st.st_mode)) {
            // hop starts at 0, so 40 links are followed and the 41st is refused, which also ends a
            // loop of links.
            if (hop >= MAX_LINK_HOPS) cannot_write(role, path, errno_text(ELOOP));
            std::string link = read_link(role, path, current);
            // The system's links to pipes and sockets ("pipe:[1234]") name no path.
            if (current.compare(0, 6, "/proc/") == 0 && (link.empty() || link[0] != '/')) {
                place.kind = OutputPlace::DEVICE;
                place.target = current;
                return place;
            }
            // A relative link counts from the folder that holds it: /a/out pointing to b/x gives
            // /a/b/x, whatever the working directory.
            current = link.empty() || link[0] == '/'
                          ? link
                          : (fs::path(parent_of(current)) / link).string();
            continue;
        }
        if (S_ISDIR(st.st_mode))
            cannot_write(role, path,
                         current == path ? "it is a directory"
                                         : "it leads to " + in_quotes(current) + ", a directory");
        place.kind = S_ISREG(st.st_mode) ? OutputPlace::FILE : OutputPlace::DEVICE;
        place.target = current;
        place.exists = true;
        return place;
    }
}

StagedOutputs::~StagedOutputs() {
    for (Entry& e : entries_) remove_temp(e);
}

// Fields are reset as they are dealt with, so the destructor can run this again after a failed
// put(). The file is deleted before its slot is given up, which keeps the name registered while
// the file exists.
void StagedOutputs::remove_temp(Entry& e) {
    if (e.temp_fd >= 0) ::close(e.temp_fd);
    e.temp_fd = -1;
    if (!e.temp.empty()) ::unlink(e.temp.c_str());
    e.temp.clear();
    unregister_temp(e.slot);
    e.slot = -1;
}

void StagedOutputs::prepare(const std::string& path, const std::string& role) {
    entry(path, role);
}

// The returned reference points into entries_ and may dangle once another entry is added. The same
// path under another role gets an entry of its own.
StagedOutputs::Entry& StagedOutputs::entry(const std::string& path, const std::string& role) {
    for (Entry& e : entries_)
        if (e.path == path && e.role == role) return e;
    Entry e;
    e.path = path;
    e.role = role;
    e.place = place_output(path, role);
    if (e.place.kind == OutputPlace::FILE) {
        // The mode of the file it replaces; a new one gets the usual 0666 less the umask.
        struct stat existing;
        const bool keep_mode = e.place.exists && ::stat(e.place.target.c_str(), &existing) == 0;
        const std::string dir = parent_of(e.place.target);
        for (int attempt = 0; e.temp_fd < 0; ++attempt) {
            const std::string temp = temp_name(dir);
            UncutSection uncut;
            const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0) {
                const int err = errno;
                if (err == EEXIST && attempt < 100) continue;
                cannot_write(
                    role, path,
                    "cannot make a file in the folder " + in_quotes(dir) + ": " + errno_text(err));
            }
            e.slot = register_temp(temp);
            // e is not in entries_ yet, so the destructor would not find this file; it is closed
            // and deleted by hand before the throw.
            if (e.slot < 0) {
                ::close(fd);
                ::unlink(temp.c_str());
                cannot_write(role, path, "too many outputs in one run");
            }
            e.temp = temp;
            e.temp_fd = fd;
        }
        // The umask trims the mode given to open but not the one given to fchmod, so a target with
        // mode 0664 keeps it under a umask of 022.
        if (keep_mode) ::fchmod(e.temp_fd, existing.st_mode & 07777);
    }
    entries_.push_back(std::move(e));
    return entries_.back();
}

void StagedOutputs::put(const std::string& path, const std::string& role,
                        const std::vector<uint8_t>& bytes) {
    // A file takes one put(): its descriptor is closed below, so a second call would fail. A
    // stream's bytes can be replaced until commit().
    Entry& e = entry(path, role);
    if (e.place.kind == OutputPlace::FILE) {
        verbose_note("writing " + role + " " + in_quotes(path));
        int err = write_all(e.temp_fd, bytes);
        // The data must reach the disk before commit() renames the file, or a crash could leave
        // the final name on incomplete contents.
        if (err == 0 && ::fsync(e.temp_fd) != 0) err = errno;
        const int fd = e.temp_fd;
        // Cleared before the close so that remove_temp does not close the same number again, when
        // it might belong to another file.
        e.temp_fd = -1;
        if (::close(fd) != 0 && err == 0) err = errno;
        if (err != 0) {
            remove_temp(e);
            cannot_write(role, path, errno_text(err));
        }
    } else {
        e.stream_bytes = bytes;
    }
    e.written = true;
}

void StagedOutputs::stage_image(const std::string& path, const std::string& role,
                                const ArgbImage& image, OutputKind kind,
                                const std::string& format) {
    // Done before the encoding, so an unusable path fails before that work is spent. put() then
    // finds the same entry.
    prepare(path, role);
    const std::string chosen = format.empty() ? output_format(path, role, kind) : format;
    verbose_note("encoding " + role + " " + in_quotes(path) + " as " + chosen);
    put(path, role, encode_image(image, kind, chosen, role, path));
}

void StagedOutputs::stage_text(const std::string& path, const std::string& role,
                               const std::string& text) {
    put(path, role, std::vector<uint8_t>(text.begin(), text.end()));
}

void StagedOutputs::commit() {
    for (const Entry& e : entries_)
        if (!e.written) cannot_write(e.role, e.path, "internal error: nothing was staged");
    // The streams first: a stream that fails still leaves every file as it was.
    for (Entry& e : entries_) {
        if (e.place.kind == OutputPlace::FILE) continue;
        verbose_note("writing " + e.role + " " + in_quotes(e.path));
        int fd = e.place.fd;
        if (e.place.kind == OutputPlace::DEVICE) {
            fd = ::open(e.place.target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            if (fd < 0) cannot_write(e.role, e.path, errno_text(errno));
        }
        note_stream_written();
        int err = write_all(fd, e.stream_bytes);
        if (e.place.kind == OutputPlace::DEVICE && ::close(fd) != 0 && err == 0) err = errno;
        if (err != 0) cannot_write(e.role, e.path, errno_text(err));
        e.stream_bytes.clear();
    }
    // Stands after the last stream and before the first rename, so no target has been replaced if
    // anything throws up to here.
    mark_run_complete();
    std::set<std::string> folders;
    for (Entry& e : entries_) {
        if (e.place.kind != OutputPlace::FILE) continue;
        // Replaces the target in one step, with no moment at which the name is missing. If a later
        // rename fails, the files renamed before it stay in place.
        if (::rename(e.temp.c_str(), e.place.target.c_str()) != 0)
            cannot_write(e.role, e.path, errno_text(errno));
        e.temp.clear();
        unregister_temp(e.slot);
        e.slot = -1;
        folders.insert(parent_of(e.place.target));
    }
    for (const std::string& dir : folders) sync_folder(dir);
    entries_.clear();
}

namespace {

// What two names are compared by.
struct Identity {
    bool inode = false;
    dev_t dev = 0;
    ino_t ino = 0;
    std::string key;  // when there is no inode to compare
    // An identity with an inode never matches one without, since a file that exists cannot be a
    // name that does not exist yet.
    bool same(const Identity& other) const {
        if (inode && other.inode) return dev == other.dev && ino == other.ino;
        return !inode && !other.inode && key == other.key;
    }
};

Identity of_stat(const struct stat& st) {
    Identity id;
    id.inode = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    return id;
}

// A descriptor counts by its file when that is a regular one (stdout redirected into the
// input must be refused), else by its number: a terminal on both standard input and output
// is no clash.
Identity of_descriptor(int fd) {
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return of_stat(st);
    Identity id;
    id.key = "descriptor " + std::to_string(fd);
    return id;
}

// weakly_canonical resolves links in the part that exists and tidies the rest, so "out.png" and
// "./out.png" get one key before either file is there. If that fails, the path is only normalised
// as text.
Identity of_new_path(const std::string& path) {
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(fs::absolute(path, ec), ec);
    Identity id;
    id.key = ec ? fs::path(path).lexically_normal().string() : resolved.string();
    return id;
}

Identity input_identity(const std::string& path) {
    if (path == "-") return of_descriptor(STDIN_FILENO);
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) return of_stat(st);
    return of_new_path(path);
}

Identity output_identity(const OutputPlace& place) {
    if (place.kind == OutputPlace::DESCRIPTOR) return of_descriptor(place.fd);
    struct stat st;
    if (place.exists && ::stat(place.target.c_str(), &st) == 0) return of_stat(st);
    return of_new_path(place.target);
}

}  // namespace

// seen starts with the input and grows by each output, so an output is compared with the input and
// the outputs before it: three outputs take up to 1 + 2 + 3 comparisons. An output that cannot be
// written throws from place_output first.
void check_distinct_paths(const std::string& input,
                          const std::vector<std::pair<std::string, std::string>>& outputs) {
    std::vector<std::pair<std::pair<std::string, std::string>, Identity>> seen = {
        {{"INPUT", input}, input_identity(input)}};
    for (const auto& [role, path] : outputs) {
        const Identity id = output_identity(place_output(path, role));
        for (const auto& [earlier, earlier_id] : seen)
            if (id.same(earlier_id))
                bad_argument(role + " " + in_quotes(path) + " is the same file as " +
                             earlier.first + " " + in_quotes(earlier.second));
        seen.push_back({{role, path}, id});
    }
}

}  // namespace huesift_cli
