#include "Journal.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace kelvaro::journal {
namespace {

std::string Cause(int error) { return std::strerror(error); }

// Owns one file descriptor; closing it releases its flock().
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }

private:
    int fd_;
};

std::string OpenCause(int error) {
    // O_NOFOLLOW reports a symbolic link at the last component as ELOOP.
    if (error == ELOOP) return "is a symbolic link; the journal does not follow one";
    return Cause(error);
}

// Opens the journal itself, never through a symbolic link, and insists on a regular file.
Descriptor OpenJournal(const std::string& path, int flags) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    Descriptor descriptor(fd);
    if (!descriptor.Valid()) {
        if (errno == ENOENT && (flags & O_CREAT) == 0) return descriptor;
        throw JournalError(path, OpenCause(errno));
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) throw JournalError(path, Cause(errno));
    if (!S_ISREG(status.st_mode)) throw JournalError(path, "is not a regular file");
    return descriptor;
}

void Lock(const Descriptor& fd, int operation, const std::string& path) {
    while (::flock(fd.Get(), operation) != 0)
        if (errno != EINTR) throw JournalError(path, "cannot lock: " + Cause(errno));
}

// True when `fd` is still the file that `path` names: a writer that rotated the journal while
// this one waited for the lock has renamed the file away.
bool StillNamed(const Descriptor& fd, const std::string& path, struct stat& held) {
    if (::fstat(fd.Get(), &held) != 0) throw JournalError(path, Cause(errno));
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0) {
        if (errno == ENOENT) return false;
        throw JournalError(path, Cause(errno));
    }
    return named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Creates every missing folder on the way to the file, each 0700.
void MakeFolders(const std::string& path) {
    const std::string folder = FolderOf(path);
    for (std::size_t at = 1; at != std::string::npos && at <= folder.size();) {
        const std::size_t slash = folder.find('/', at);
        const std::string prefix = folder.substr(0, slash);
        at = slash == std::string::npos ? slash : slash + 1;
        if (prefix.empty() || prefix == ".") continue;
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
            throw JournalError(path, "cannot create the folder " + prefix + ": " + Cause(errno));
    }
}

// A rename is durable only once its folder is synced.
void SyncFolder(const std::string& path) {
    Descriptor folder(::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.Valid() || ::fsync(folder.Get()) != 0)
        throw JournalError(path, "cannot sync its folder: " + Cause(errno));
}

// Appends `text` with one write(); only a short write, which a full disk can cause, needs more.
void WriteAll(const Descriptor& fd, std::string_view text, const std::string& path) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd.Get(), text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            throw JournalError(path, "cannot write: " + Cause(errno));
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

bool EndsInLineEnd(const Descriptor& fd, off_t size, const std::string& path) {
    if (size == 0) return true;
    char last = '\n';
    if (::pread(fd.Get(), &last, 1, size - 1) != 1) throw JournalError(path, Cause(errno));
    return last == '\n';
}

std::string ReadAll(const Descriptor& fd, const std::string& path) {
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd.Get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw JournalError(path, "cannot read: " + Cause(errno));
        }
        if (got == 0) return content;
        content.append(buffer, static_cast<std::size_t>(got));
    }
}

void ParseLines(const std::string& path, const std::string& content, Reading& reading) {
    std::size_t at = 0;
    for (std::size_t number = 1; at < content.size(); ++number) {
        const std::size_t end = content.find('\n', at);
        const std::string prefix = path + ":" + std::to_string(number) + ": ";
        if (end == std::string::npos) {
            // An append cut short by a crash or power cut: the entries before it stand.
            reading.warnings.push_back(prefix + "torn last line (no line end); skipped");
            return;
        }
        const std::string_view line(content.data() + at, end - at);
        at = end + 1;
        if (line.empty()) continue;
        std::string why;
        if (auto entry = DecodeEntry(line, &why))
            reading.entries.push_back(std::move(*entry));
        else
            reading.warnings.push_back(prefix + "not a journal entry (" + why + "); skipped");
    }
}

std::string UserName() {
    const uid_t uid = ::geteuid();
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
        return found->pw_name;
    return "uid " + std::to_string(uid);
}

std::string HostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return "unknown";
    return name;
}

}  // namespace

JournalError::JournalError(std::string path_, std::string cause_)
    : std::runtime_error("journal " + (path_.empty() ? std::string() : path_ + ": ") + cause_),
      path(std::move(path_)),
      cause(std::move(cause_)) {}

Journal::Journal(std::string path, std::uint64_t rotateBytes)
    : path_(std::move(path)), rotateBytes_(rotateBytes) {}

std::string Journal::DefaultPath() {
    // The base directory rules: a relative XDG_STATE_HOME is invalid and ignored.
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/') return std::string(state) + "/kelvaro/journal.jsonl";
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0')
        throw JournalError("",
                           "HOME is not set, so there is no folder for the journal "
                           "(set HOME or XDG_STATE_HOME)");
    return std::string(home) + "/.local/state/kelvaro/journal.jsonl";
}

std::string Journal::AppendWrite(WriteEntry entry) {
    std::vector<WriteEntry> entries;
    entries.push_back(std::move(entry));
    return AppendWrites(std::move(entries)).front();
}

void Journal::AppendOutcome(OutcomeEntry entry) {
    std::vector<OutcomeEntry> entries;
    entries.push_back(std::move(entry));
    AppendOutcomes(std::move(entries));
}

std::vector<std::string> Journal::AppendWrites(std::vector<WriteEntry> entries) {
    std::vector<std::string> ids;
    std::string lines;
    std::string user, host;
    for (WriteEntry& entry : entries) {
        if (entry.id.empty()) entry.id = NewEntryId();
        if (entry.time.empty()) entry.time = FormatUtcTime(NowUtcMs());
        if (entry.user.empty()) entry.user = user.empty() ? (user = UserName()) : user;
        if (entry.host.empty()) entry.host = host.empty() ? (host = HostName()) : host;
        lines += EncodeEntry(entry) + '\n';
        ids.push_back(entry.id);
    }
    if (!lines.empty()) Append(lines);
    return ids;
}

void Journal::AppendOutcomes(std::vector<OutcomeEntry> entries) {
    std::string lines;
    for (OutcomeEntry& entry : entries) {
        if (entry.time.empty()) entry.time = FormatUtcTime(NowUtcMs());
        lines += EncodeEntry(entry) + '\n';
    }
    if (!lines.empty()) Append(lines);
}

void Journal::Append(const std::string& lines) {
    MakeFolders(path_);
    for (;;) {
        // After a rotation, the renamed file stays locked until the entry is in the new one, so
        // that writers waiting on it come to a file that is free.
        Descriptor rotatedAway;
        Descriptor fd = OpenJournal(path_, O_RDWR | O_APPEND | O_CREAT);
        if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR)
                throw JournalError(path_, "cannot lock: " + Cause(errno));
            Step(AppendStep::Contended);
            Lock(fd, LOCK_EX, path_);
        }
        struct stat held {};
        if (!StillNamed(fd, path_, held)) continue;  // rotated meanwhile: take the new file
        Step(AppendStep::Locked);

        std::string text = lines;
        if (held.st_size > 0 &&
            static_cast<std::uint64_t>(held.st_size) + text.size() > rotateBytes_) {
            if (::rename(path_.c_str(), RotatedPath().c_str()) != 0)
                throw JournalError(path_,
                                   "cannot rotate to " + RotatedPath() + ": " + Cause(errno));
            SyncFolder(path_);
            // Writers waiting on the old file find it renamed and come here; one that opened the
            // new file since the rename may hold it for one line.
            Descriptor fresh = OpenJournal(path_, O_RDWR | O_APPEND | O_CREAT);
            Lock(fresh, LOCK_EX, path_);
            if (::fstat(fresh.Get(), &held) != 0) throw JournalError(path_, Cause(errno));
            rotatedAway = std::move(fd);
            fd = std::move(fresh);
        }
        // A torn line from a crash is ended first, so that it does not swallow this entry.
        if (!EndsInLineEnd(fd, held.st_size, path_)) text.insert(0, "\n");
        WriteAll(fd, text, path_);
        Step(AppendStep::Written);
        if (::fsync(fd.Get()) != 0) throw JournalError(path_, "cannot sync: " + Cause(errno));
        // The first line of a new file: its name in the folder must last as well.
        if (held.st_size == 0) SyncFolder(path_);
        return;
    }
}

Reading Journal::Read() const {
    Reading reading;
    Descriptor current;
    for (;;) {
        current = OpenJournal(path_, O_RDONLY);
        if (!current.Valid()) break;
        // Shared: no writer rotates while both files are read.
        Lock(current, LOCK_SH, path_);
        struct stat held {};
        if (StillNamed(current, path_, held)) break;
    }
    const Descriptor rotated = OpenJournal(RotatedPath(), O_RDONLY);
    if (rotated.Valid()) ParseLines(RotatedPath(), ReadAll(rotated, RotatedPath()), reading);
    if (current.Valid()) ParseLines(path_, ReadAll(current, path_), reading);
    return reading;
}

std::string NewEntryId() {
    unsigned char bytes[8];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw JournalError("", "cannot draw a random id: " + Cause(errno));
        }
        got += static_cast<std::size_t>(n);
    }
    char text[17];
    for (std::size_t i = 0; i < sizeof bytes; ++i) std::snprintf(text + 2 * i, 3, "%02x", bytes[i]);
    return text;
}

}  // namespace kelvaro::journal
