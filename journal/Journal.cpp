#include "Journal.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

namespace kelvaro::journal {
namespace {

std::string Cause(int error) { return std::strerror(error); }

// A holder lets go of the lock within a few milliseconds of its write: retries come that often.
constexpr long long LockRetryMs = 20;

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

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Why a file or folder of the journal that exists already is not this user's alone, with the
// fix; empty when it is. Another user's file, one that others may write, or a file with a second
// name elsewhere could let someone else's writes pass for this user's, or this user's appends
// land in someone else's file.
std::string NotOwnersAlone(const struct stat& status, bool folder, const std::string& path) {
    const uid_t user = ::geteuid();
    if (status.st_uid != user)
        return "belongs to uid " + std::to_string(status.st_uid) + ", not to this user (uid " +
               std::to_string(user) + "); move it aside, or give it to this user: chown " +
               std::to_string(user) + " " + path;
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return std::string("can be written by others; make it the owner's alone: chmod ") +
               (folder ? "700 " : "600 ") + path;
    if (!folder && status.st_nlink > 1)
        return "has " + std::to_string(status.st_nlink) +
               " links (another name elsewhere reaches the same file); move it aside: mv " + path +
               " " + path + ".linked";
    return {};
}

// Opens the journal's own folder, never through a symbolic link, and insists on a folder that is
// this user's alone. Invalid when it does not exist.
Descriptor OpenFolder(const std::string& path) {
    const std::string folder = FolderOf(path);
    int fd;
    do {
        fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    Descriptor descriptor(fd);
    if (!descriptor.Valid()) {
        if (errno == ENOENT) return descriptor;
        struct stat named {};
        if (errno == ELOOP ||
            (errno == ENOTDIR && ::lstat(folder.c_str(), &named) == 0 && S_ISLNK(named.st_mode)))
            throw JournalError(path, "its folder " + folder +
                                         " is a symbolic link; the journal does not follow one "
                                         "(make it a folder of its own)");
        if (errno == ENOTDIR) throw JournalError(path, "its folder " + folder + " is not a folder");
        throw JournalError(path, "cannot open its folder " + folder + ": " + Cause(errno));
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) throw JournalError(path, Cause(errno));
    const std::string why = NotOwnersAlone(status, true, folder);
    if (!why.empty()) throw JournalError(path, "its folder " + folder + " " + why);
    return descriptor;
}

std::string OpenCause(int error) {
    // O_NOFOLLOW reports a symbolic link at the last component as ELOOP; O_NONBLOCK a FIFO that
    // nobody reads as ENXIO.
    if (error == ELOOP) return "is a symbolic link; the journal does not follow one";
    if (error == ENXIO) return "is not a regular file";
    return Cause(error);
}

// Opens the journal itself inside its folder, never through a symbolic link, and insists on a
// regular file that is this user's alone. Non-blocking, so that a FIFO or a device in its place
// is refused instead of waited on. Invalid when the file (or its folder) does not exist and
// `flags` do not create it.
Descriptor OpenJournal(const std::string& path, int flags) {
    const Descriptor folder = OpenFolder(path);
    if (!folder.Valid()) {
        if ((flags & O_CREAT) == 0) return Descriptor();
        throw JournalError(path, "cannot open its folder " + FolderOf(path) + ": " + Cause(ENOENT));
    }
    int fd;
    do {
        fd = ::openat(folder.Get(), NameOf(path).c_str(),
                      flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    Descriptor descriptor(fd);
    if (!descriptor.Valid()) {
        if (errno == ENOENT && (flags & O_CREAT) == 0) return descriptor;
        throw JournalError(path, OpenCause(errno));
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) throw JournalError(path, Cause(errno));
    if (!S_ISREG(status.st_mode)) throw JournalError(path, "is not a regular file");
    const std::string why = NotOwnersAlone(status, false, path);
    if (!why.empty()) throw JournalError(path, why);
    return descriptor;
}

// Who holds the lock on `fd`'s file, from the system's lock table: "another program (pid 41,
// flock)", or "another program" when the table does not say (another host on a network file
// system, another pid namespace).
std::string LockHolder(const Descriptor& fd) {
    struct stat held {};
    if (::fstat(fd.Get(), &held) != 0) return "another program";
    char file[64];
    std::snprintf(file, sizeof file, "%02x:%02x:%llu", major(held.st_dev), minor(held.st_dev),
                  static_cast<unsigned long long>(held.st_ino));
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        std::istringstream words(line);
        std::string number, kind, advisory, mode, pid, where;
        // A waiter ("1: -> FLOCK ...") holds nothing.
        if (line.find("->") != std::string::npos) continue;
        words >> number >> kind >> advisory >> mode >> pid >> where;
        if (where != file || pid.empty() || pid == "0") continue;
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        if (pid == std::to_string(::getpid())) continue;
        std::ifstream commFile("/proc/" + pid + "/comm");
        std::string comm;
        std::getline(commFile, comm);
        return "another program (pid " + pid + (comm.empty() ? "" : ", " + comm) + ")";
    }
    return "another program";
}

// Waits for the lock as `wait` says: retried often, in short sleeps that a signal cuts short,
// so that an interrupt or the time limit ends the wait instead of a holder that never lets go.
void Lock(const Descriptor& fd, int operation, const std::string& path, const LockWait& wait) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(wait.timeoutMs);
    for (;;) {
        if (::flock(fd.Get(), operation | LOCK_NB) == 0) return;
        if (errno != EWOULDBLOCK && errno != EINTR)
            throw JournalError(path, "cannot lock: " + Cause(errno));
        if (wait.stop && wait.stop())
            throw JournalError(path, "interrupted while waiting for its lock");
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            throw JournalError(path, "is locked by " + LockHolder(fd) +
                                         " and was not freed within " +
                                         std::to_string((wait.timeoutMs + 999) / 1000) +
                                         " s; end that program or try again");
        ::poll(nullptr, 0, static_cast<int>(std::min<long long>(left.count(), LockRetryMs)));
    }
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

std::string LinePrefix(const std::string& path, std::size_t number) {
    return path + ":" + std::to_string(number) + ": ";
}

// One whole line (without its line end), line `number` of the file.
void ParseLine(const std::string& path, std::size_t number, std::string_view line,
               Reading& reading) {
    if (line.empty()) return;
    std::string why;
    if (auto entry = DecodeEntry(line, &why))
        reading.entries.push_back(std::move(*entry));
    else
        reading.warnings.push_back(LinePrefix(path, number) + "not a journal entry (" + why +
                                   "); skipped");
}

// An append cut short by a crash or power cut: the entries before it stand.
void TornLine(const std::string& path, std::size_t number, Reading& reading) {
    reading.warnings.push_back(LinePrefix(path, number) + "torn last line (no line end); skipped");
}

void ParseLines(const std::string& path, const std::string& content, Reading& reading) {
    std::size_t at = 0;
    for (std::size_t number = 1; at < content.size(); ++number) {
        const std::size_t end = content.find('\n', at);
        if (end == std::string::npos) return TornLine(path, number, reading);
        ParseLine(path, number, std::string_view(content.data() + at, end - at), reading);
        at = end + 1;
    }
}

// ParseLines over the first `size` bytes of the open file, read a block at a time: the memory
// taken is a block and the longest line, not the file.
void ParseFile(const std::string& path, const Descriptor& fd, std::uint64_t size,
               Reading& reading) {
    constexpr std::size_t Block = 1 << 20;
    std::vector<char> block(static_cast<std::size_t>(std::min<std::uint64_t>(Block, size)));
    std::string carried;  // the start of a line that the block ended inside
    std::size_t number = 1;
    for (std::uint64_t offset = 0; offset < size;) {
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(Block, size - offset));
        const ssize_t got = ::pread(fd.Get(), block.data(), wanted, static_cast<off_t>(offset));
        if (got < 0) {
            if (errno == EINTR) continue;
            throw JournalError(path, "cannot read: " + Cause(errno));
        }
        if (got == 0) break;  // shorter than it was: what there is stands
        offset += static_cast<std::uint64_t>(got);
        std::string_view rest(block.data(), static_cast<std::size_t>(got));
        for (std::size_t end; (end = rest.find('\n')) != std::string_view::npos;) {
            if (carried.empty()) {
                ParseLine(path, number, rest.substr(0, end), reading);
            } else {
                carried.append(rest.substr(0, end));
                ParseLine(path, number, carried, reading);
                carried.clear();
            }
            ++number;
            rest.remove_prefix(end + 1);
        }
        carried.append(rest);
    }
    if (!carried.empty()) TornLine(path, number, reading);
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

// Bytes `from` to `to` of the open file.
std::string ReadRange(int fd, std::uint64_t from, std::uint64_t to, const std::string& path) {
    std::string content(static_cast<std::size_t>(to - from), '\0');
    std::size_t got = 0;
    while (got < content.size()) {
        const ssize_t n =
            ::pread(fd, content.data() + got, content.size() - got, static_cast<off_t>(from + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw JournalError(path, "cannot read: " + Cause(n < 0 ? errno : EIO));
        got += static_cast<std::size_t>(n);
    }
    return content;
}

// An empty id, time, user or host is filled in: a new random id, now, this process's user and
// host.
void FillIn(std::vector<WriteEntry>& entries) {
    std::string user, host;
    for (WriteEntry& entry : entries) {
        if (entry.id.empty()) entry.id = NewEntryId();
        if (entry.time.empty()) entry.time = FormatUtcTime(NowUtcMs());
        if (entry.user.empty()) entry.user = user.empty() ? (user = UserName()) : user;
        if (entry.host.empty()) entry.host = host.empty() ? (host = HostName()) : host;
    }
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
    // A relative base would put the journal wherever the program happens to be started.
    if (home[0] != '/')
        throw JournalError("", "HOME (" + std::string(home) +
                                   ") is not an absolute path, so there is no folder for the "
                                   "journal (set HOME or XDG_STATE_HOME to one)");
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
    FillIn(entries);
    std::vector<std::string> ids;
    std::string lines;
    for (const WriteEntry& entry : entries) {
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
    Append([&](int, const struct stat&) { return lines; });
}

JournalMark Journal::Mark() const {
    JournalMark mark;
    const Descriptor fd = OpenJournal(path_, O_RDONLY);
    if (!fd.Valid()) return mark;
    struct stat status {};
    if (::fstat(fd.Get(), &status) != 0) throw JournalError(path_, Cause(errno));
    mark.exists = true;
    mark.device = static_cast<std::uint64_t>(status.st_dev);
    mark.inode = static_cast<std::uint64_t>(status.st_ino);
    mark.size = static_cast<std::uint64_t>(status.st_size);
    return mark;
}

std::vector<std::string> Journal::AppendWritesSince(std::vector<WriteEntry> entries,
                                                    const JournalMark& since,
                                                    const Admission& admit) {
    FillIn(entries);
    std::vector<std::string> ids(entries.size());
    Append([&](int fd, const struct stat& held) {
        // What others appended since the mark.
        Reading reading;
        ReadAppended(fd, held, since, reading);
        const std::vector<bool> admitted = admit(entries, reading.entries);
        std::string lines;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (i < admitted.size() && !admitted[i]) continue;
            lines += EncodeEntry(entries[i]) + '\n';
            ids[i] = entries[i].id;
        }
        return lines;
    });
    return ids;
}

void Journal::Append(const Compose& compose) {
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
            Lock(fd, LOCK_EX, path_, lockWait_);
        }
        struct stat held {};
        if (!StillNamed(fd, path_, held)) continue;  // rotated meanwhile: take the new file
        Step(AppendStep::Locked);

        std::string text = compose(fd.Get(), held);
        if (text.empty()) return;
        if (held.st_size > 0 &&
            static_cast<std::uint64_t>(held.st_size) + text.size() > rotateBytes_) {
            if (::rename(path_.c_str(), RotatedPath().c_str()) != 0)
                throw JournalError(path_,
                                   "cannot rotate to " + RotatedPath() + ": " + Cause(errno));
            SyncFolder(path_);
            // Writers waiting on the old file find it renamed and come here; one that opened the
            // new file since the rename may hold it for one line.
            Descriptor fresh = OpenJournal(path_, O_RDWR | O_APPEND | O_CREAT);
            Lock(fresh, LOCK_EX, path_, lockWait_);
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
    std::uint64_t currentSize = 0;
    for (;;) {
        current = OpenJournal(path_, O_RDONLY);
        if (!current.Valid()) break;
        // Shared: no writer appends or rotates while both files are opened and measured.
        Lock(current, LOCK_SH, path_, lockWait_);
        struct stat held {};
        if (StillNamed(current, path_, held)) {
            currentSize = static_cast<std::uint64_t>(held.st_size);
            break;
        }
    }
    const Descriptor rotated = OpenJournal(RotatedPath(), O_RDONLY);
    std::uint64_t rotatedSize = 0;
    if (rotated.Valid()) {
        struct stat old {};
        if (::fstat(rotated.Get(), &old) != 0) throw JournalError(RotatedPath(), Cause(errno));
        rotatedSize = static_cast<std::uint64_t>(old.st_size);
    }
    // The bytes up to these ends stay as they are: writers may go on.
    if (current.Valid()) ::flock(current.Get(), LOCK_UN);
    if (readHook_) readHook_(ReadStep::Released);
    if (rotated.Valid()) ParseFile(RotatedPath(), rotated, rotatedSize, reading);
    if (current.Valid()) ParseFile(path_, current, currentSize, reading);
    return reading;
}

Reading Journal::ReadSince(const JournalMark& since) const {
    Reading reading;
    Descriptor current;
    struct stat held {};
    for (;;) {
        current = OpenJournal(path_, O_RDONLY);
        if (!current.Valid()) return reading;
        // Shared: no writer rotates while the files are read.
        Lock(current, LOCK_SH, path_, lockWait_);
        if (StillNamed(current, path_, held)) break;
    }
    ReadAppended(current.Get(), held, since, reading);
    return reading;
}

void Journal::ReadAppended(int fd, const struct stat& held, const JournalMark& since,
                           Reading& reading) const {
    const auto size = static_cast<std::uint64_t>(held.st_size);
    const bool same = since.exists && static_cast<std::uint64_t>(held.st_dev) == since.device &&
                      static_cast<std::uint64_t>(held.st_ino) == since.inode && size >= since.size;
    if (same) {
        ParseLines(path_, ReadRange(fd, since.size, size, path_), reading);
        return;
    }
    if (since.exists) {
        const Descriptor rotated = OpenJournal(RotatedPath(), O_RDONLY);
        struct stat old {};
        if (rotated.Valid() && ::fstat(rotated.Get(), &old) == 0 &&
            static_cast<std::uint64_t>(old.st_ino) == since.inode) {
            const std::string all = ReadAll(rotated, RotatedPath());
            if (all.size() > since.size) ParseLines(RotatedPath(), all.substr(since.size), reading);
        }
    }
    ParseLines(path_, ReadRange(fd, 0, size, path_), reading);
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
