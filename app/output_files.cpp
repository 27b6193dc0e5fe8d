#include "app/output_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <system_error>
#include <unordered_map>

#include "app/cancel.h"
#include "app/errors.h"
#include "app/frame_sequence.h"
#include "app/progress.h"
#include "media/video.h"

namespace huesift_app {
namespace {

namespace fs = std::filesystem;

// As the system's own path lookup allows.
constexpr int MAX_LINK_HOPS = 40;
// ".huesift-" and six letters: short, so that any name the folder takes can be replaced.
constexpr const char* TEMP_PREFIX = ".huesift-";
constexpr int TEMP_LETTERS = 6;

[[noreturn]] void cannot_write(const std::string& role, const std::string& path,
                               const std::string& why) {
    throw AppError("cannot write " + role + " " + in_quotes(path) + ": " + why);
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
        if (number.empty() || number.size() > 9 ||
            number.find_first_not_of("0123456789") != std::string::npos)
            return -1;
        return std::stoi(number);
    }
    return -1;
}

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
    if (size_t(n) >= buffer.size()) cannot_write(role, path, errno_text(ENAMETOOLONG));
    return std::string(buffer.data(), size_t(n));
}

std::string temp_name(const std::string& dir) {
    static std::mt19937_64 random{std::random_device{}()};
    // A shot's frames are staged on several threads at once.
    static std::mutex drawing;
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = TEMP_PREFIX;
    std::lock_guard<std::mutex> lock(drawing);
    for (int i = 0; i < TEMP_LETTERS; ++i) name += letters[random() % (sizeof letters - 1)];
    return dir + "/" + name;
}

// Writes all of `bytes`; the errno of the failure, or 0. A stream left non-blocking by
// whoever opened it is waited for.
int write_all(int fd, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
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

// A file without a name in `dir`, for writing; -1 where the system cannot make one, or could
// not give it a name later (its descriptor's name in /proc is how it gets one).
int open_anonymous(const std::string& dir) {
    static const bool named_later = ::access("/proc/self/fd", X_OK) == 0;
    if (!named_later) return -1;
    return ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
}

// Gives the anonymous file `fd` the name `path`; the errno of the failure, or 0 (EEXIST: the
// name is taken).
int name_anonymous(int fd, const std::string& path) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0
                                                                                            : errno;
}

// Puts the anonymous file `fd` at `target`: as the target itself where no file has that name,
// else by a name of our own renamed over it. The errno of the failure, or 0.
int put_anonymous(int fd, const std::string& target) {
    int err = name_anonymous(fd, target);
    if (err != EEXIST) return err;
    const std::string dir = parent_of(target);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string temp = temp_name(dir);
        err = name_anonymous(fd, temp);
        if (err == EEXIST) continue;
        if (err != 0) return err;
        if (::rename(temp.c_str(), target.c_str()) == 0) return 0;
        err = errno;
        ::unlink(temp.c_str());
        return err;
    }
    return EEXIST;
}

// Makes a renamed file's directory entry durable too.
void sync_folder(const std::string& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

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
            check_folder(role, path, parent_of(current));
            if (err == ENOTDIR) cannot_write(role, path, errno_text(err));
            place.kind = OutputPlace::FILE;
            place.target = current;
            return place;
        }
        if (S_ISLNK(st.st_mode)) {
            if (hop >= MAX_LINK_HOPS) cannot_write(role, path, errno_text(ELOOP));
            std::string link = read_link(role, path, current);
            // The system's links to pipes and sockets ("pipe:[1234]") name no path.
            if (current.compare(0, 6, "/proc/") == 0 && (link.empty() || link[0] != '/')) {
                place.kind = OutputPlace::DEVICE;
                place.target = current;
                return place;
            }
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

void StagedOutputs::remove_temp(Entry& e) {
    if (e.temp_fd >= 0) ::close(e.temp_fd);
    e.temp_fd = -1;
    if (!e.temp.empty()) ::unlink(e.temp.c_str());
    e.temp.clear();
    if (e.lock_fd >= 0) ::close(e.lock_fd);
    e.lock_fd = -1;
    unregister_temp(e.slot);
    e.slot = -1;
}

void StagedOutputs::prepare(const std::string& path, const std::string& role) {
    entry(path, role);
}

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
        remove_stale_temporaries(dir);
        if (temporaries_ == UNNAMED) e.temp_fd = open_anonymous(dir);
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
            if (e.slot < 0) {
                ::close(fd);
                ::unlink(temp.c_str());
                cannot_write(role, path, "too many outputs in one run");
            }
            // Locked at once, and held through a descriptor of its own until the rename, so
            // that another run's clean-up never takes it for a dead run's.
            ::flock(fd, LOCK_EX | LOCK_NB);
            e.lock_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
            e.temp = temp;
            e.temp_fd = fd;
        }
        if (keep_mode) ::fchmod(e.temp_fd, existing.st_mode & 07777);
    }
    entries_.push_back(std::move(e));
    return entries_.back();
}

void StagedOutputs::put(const std::string& path, const std::string& role,
                        const std::vector<uint8_t>& bytes) {
    Entry& e = entry(path, role);
    if (e.place.kind == OutputPlace::FILE) {
        verbose_note("writing " + role + " " + in_quotes(path));
        int err = write_all(e.temp_fd, bytes);
        if (err == 0 && ::fsync(e.temp_fd) != 0) err = errno;
        if (e.temp.empty()) {
            // Anonymous: its descriptor is its only hold until the commit names it.
            if (err != 0) {
                remove_temp(e);
                cannot_write(role, path, errno_text(err));
            }
            e.written = true;
            return;
        }
        const int fd = e.temp_fd;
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
                                const ArgbImage& image, OutputKind kind, const std::string& format,
                                const std::string& space) {
    prepare(path, role);
    const std::string chosen = format.empty() ? output_format(path, role, kind) : format;
    verbose_note("encoding " + role + " " + in_quotes(path) + " as " + chosen);
    put(path, role, encode_image(image, kind, chosen, role, path, space));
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
    mark_run_complete();
    std::set<std::string> folders;
    for (Entry& e : entries_) {
        if (e.place.kind != OutputPlace::FILE) continue;
        if (e.temp.empty()) {
            const int err = put_anonymous(e.temp_fd, e.place.target);
            if (err != 0) cannot_write(e.role, e.path, errno_text(err));
            ::close(e.temp_fd);
            e.temp_fd = -1;
        } else if (::rename(e.temp.c_str(), e.place.target.c_str()) != 0) {
            cannot_write(e.role, e.path, errno_text(errno));
        }
        e.temp.clear();
        unregister_temp(e.slot);
        e.slot = -1;
        if (e.lock_fd >= 0) ::close(e.lock_fd);
        e.lock_fd = -1;
        folders.insert(parent_of(e.place.target));
    }
    for (const std::string& dir : folders) sync_folder(dir);
    entries_.clear();
}

namespace {

// What a file is told apart by, as a key: its device and inode where it exists, its resolved
// path where it does not yet, a descriptor's number for a stream that is no regular file.
// (Appended, not "i" + a temporary: gcc 12 at -O3 takes the latter for an overlapping copy.)
std::string inode_key(const struct stat& st) {
    std::string key = "i";
    key += std::to_string(st.st_dev);
    key += ':';
    key += std::to_string(st.st_ino);
    return key;
}

std::string resolved_folder(const std::string& dir) {
    std::error_code ec;
    const fs::path resolved = fs::weakly_canonical(fs::absolute(dir, ec), ec);
    return ec ? fs::path(dir).lexically_normal().string() : resolved.string();
}

// A file not there yet, by its folder resolved and its name: "p/abs/folder/".
std::string new_path_prefix(const std::string& dir) {
    const std::string folder = resolved_folder(dir);
    return "p" + folder + (folder.empty() || folder.back() != '/' ? "/" : "");
}

// A descriptor counts by its file when that is a regular one (stdout redirected into the
// input must be refused), else by its number: a terminal on both standard input and output
// is no clash.
std::string descriptor_key(int fd) {
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return inode_key(st);
    std::string key = "d";
    key += std::to_string(fd);
    return key;
}

std::string existing_or_new_key(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) return inode_key(st);
    return new_path_prefix(parent_of(path)) + fs::path(path).filename().string();
}

std::string written_key(const OutputPlace& place) {
    if (place.kind == OutputPlace::DESCRIPTOR) return descriptor_key(place.fd);
    return existing_or_new_key(place.target);
}

struct Holder {
    size_t file = 0;
    bool framed = false;
    int32_t frame = 0;
    std::string path;
};

std::string described(const RunFile& f, const Holder& h) {
    return f.role + (h.framed ? " frame " + std::to_string(h.frame) : std::string()) + " " +
           in_quotes(h.path);
}

}  // namespace

void check_distinct_files(const std::vector<RunFile>& files) {
    std::unordered_map<std::string, Holder> seen;
    const auto add = [&](const std::string& key, const Holder& h) {
        const auto [it, fresh] = seen.try_emplace(key, h);
        if (fresh || h.file == it->second.file) return;
        const RunFile& now = files[h.file];
        const RunFile& earlier = files[it->second.file];
        if (!now.written && !earlier.written) return;  // read twice, nothing lost
        if (now.written && !earlier.written && !now.updates.empty() && now.updates == earlier.role)
            return;
        bad_argument(described(now, h) + " is the same file as " + described(earlier, it->second));
    };
    // The files read first, so that a clash names the file written over second.
    for (const bool written : {false, true})
        for (size_t i = 0; i < files.size(); ++i) {
            const RunFile& f = files[i];
            if (f.written != written) continue;
            if (!f.sequence) {
                const std::string key = f.written       ? written_key(place_output(f.path, f.role))
                                        : f.path == "-" ? descriptor_key(STDIN_FILENO)
                                                        : existing_or_new_key(f.path);
                add(key, {i, false, 0, f.path});
                continue;
            }
            const FramePattern pattern = parse_frame_pattern(f.role, f.path);
            if (!f.written) {
                std::vector<int32_t> on_disk;
                try {
                    on_disk = discover_frames(f.role, pattern);
                } catch (const AppError&) {
                    continue;  // no frame there, none to lose: the run says so itself
                }
                for (int32_t frame : on_disk) {
                    const std::string path = frame_path(pattern, frame);
                    struct stat st;
                    if (::stat(path.c_str(), &st) == 0) add(inode_key(st), {i, true, frame, path});
                }
                continue;
            }
            // Most frames of an output are not there yet: one folder resolved for them all.
            const std::string folder =
                new_path_prefix(pattern.directory.empty() ? "." : pattern.directory);
            seen.reserve(seen.size() + f.frames.size());
            for (int32_t frame : f.frames) {
                const std::string path = frame_path(pattern, frame);
                struct stat st;
                add(::stat(path.c_str(), &st) == 0 ? inode_key(st)
                                                   : folder + path.substr(pattern.directory.size()),
                    {i, true, frame, path});
            }
        }
}

bool is_temporary_name(const std::string& name) {
    const size_t prefix = std::char_traits<char>::length(TEMP_PREFIX);
    if (name.size() < prefix + TEMP_LETTERS || name.compare(0, prefix, TEMP_PREFIX) != 0)
        return false;
    for (size_t i = prefix; i < prefix + TEMP_LETTERS; ++i)
        if (!(name[i] >= 'a' && name[i] <= 'z') && !(name[i] >= '0' && name[i] <= '9'))
            return false;
    // A video writer's keeps the output's extension.
    const std::string rest = name.substr(prefix + TEMP_LETTERS);
    return rest.empty() || (rest[0] == '.' && media::is_video_path("x" + rest));
}

void remove_stale_temporaries(const std::string& dir) {
    const int folder = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return;
    struct stat st;
    {
        static std::mutex mutex;
        static std::set<std::pair<dev_t, ino_t>> done;
        std::lock_guard<std::mutex> lock(mutex);
        if (::fstat(folder, &st) != 0 || !done.insert({st.st_dev, st.st_ino}).second) {
            ::close(folder);
            return;
        }
    }
    const int listed = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    DIR* listing = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (!listing && listed >= 0) ::close(listed);
    const time_t now = ::time(nullptr);
    while (dirent* entry = listing ? ::readdir(listing) : nullptr) {
        const std::string name = entry->d_name;
        if (!is_temporary_name(name)) continue;
        // Everything by the folder's descriptor and never through a link: nothing outside
        // the folder is ever opened or removed.
        struct stat found;
        if (::fstatat(folder, name.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(found.st_mode) || now - found.st_mtime < OUTPUT_STALE_SECONDS)
            continue;
        const int fd = ::openat(folder, name.c_str(),
                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat opened, again;
        // A live writer holds its lock; a lock that cannot be taken at all proves nothing.
        if (::fstat(fd, &opened) == 0 && opened.st_dev == found.st_dev &&
            opened.st_ino == found.st_ino && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(folder, name.c_str(), &again, AT_SYMLINK_NOFOLLOW) == 0 &&
            again.st_dev == found.st_dev && again.st_ino == found.st_ino &&
            ::unlinkat(folder, name.c_str(), 0) == 0)
            verbose_note("removed " + in_quotes((fs::path(dir) / name).string()) +
                         ", a temporary file a killed run left");
        ::close(fd);
    }
    if (listing) ::closedir(listing);
    ::close(folder);
}

}  // namespace huesift_app
