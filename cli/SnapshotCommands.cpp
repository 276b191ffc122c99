// kelvaro-cli snapshot and diff: what a search finds, kept in the state folder, and how the site
// found now differs from a snapshot or a plan.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <tuple>

#include "CommandTable.h"
#include "Exception.h"
#include "Journal.h"
#include "Plan.h"
#include "PlanProblems.h"
#include "Snapshot.h"
#include "SnapshotDrift.h"
#include "SnapshotStore.h"

namespace kelvaro::cli {
namespace {

// ReadFile passes this cap (16 × 1024 × 1024 = 16,777,216 bytes) to ReadAllText. A longer text
// comes back empty and is refused below with "larger than 16 MiB", whether it is a kept snapshot,
// a file operand or standard input.
constexpr std::size_t MaxSnapshotBytes = 16 * 1024 * 1024;
// Each kept snapshot is the file NAME.csv. StoredSnapshots considers only files with this ending,
// and every path built from a snapshot name appends it.
constexpr char Suffix[] = ".csv";

// Callers pass errno straight after the failing call, before anything else can change it.
std::string Reason(int error) { return std::strerror(error); }

// $XDG_STATE_HOME/kelvaro/snapshots, beside the journal.
std::string SnapshotFolder() {
    // The snapshot folder replaces the journal path's last component with "snapshots", so
    // "/s/kelvaro/j" gives "/s/kelvaro/snapshots". A journal error becomes an ExitNetwork failure.
    std::string journal;
    try {
        journal = journal::Journal::DefaultPath();
    } catch (const journal::JournalError& error) {
        throw Failure{ExitNetwork, "no folder for snapshots: " + error.cause};
    }
    return journal.substr(0, journal.rfind('/')) + "/snapshots";
}

// Why a folder that exists is not fit to keep this user's snapshots; empty when it is.
std::string FolderProblem(const std::string& path, const struct stat& status) {
    // The caller gets status from lstat, so a symbolic link to a folder is also refused here as
    // "not a folder".
    if (!S_ISDIR(status.st_mode)) return path + " is not a folder";
    // The owner must be the effective user, not the real one.
    if (status.st_uid != ::geteuid())
        return path + " belongs to uid " + std::to_string(status.st_uid) + ", not to this user";
    // Only group and other write bits are refused; read bits may stay.
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return path + " may be written by others; chmod go-w " + path;
    return "";
}

// Makes the folder and its parent (0700) when missing; refuses one that is not this user's.
void MakeFolder(const std::string& folder) {
    // With folder "/s/kelvaro/snapshots", parent is "/s/kelvaro" and grandparent is "/s". mkdir
    // makes one level at a time, so the levels are made outermost first.
    const std::string parent = folder.substr(0, folder.rfind('/'));
    const std::string grandparent = parent.substr(0, parent.rfind('/'));
    // The grandparent is only made when missing (an existing one is accepted as is, with no
    // ownership check); an empty grandparent, as for "/a/b", is skipped.
    if (!grandparent.empty() && ::mkdir(grandparent.c_str(), 0700) != 0 && errno != EEXIST)
        throw Failure{ExitNetwork, "cannot make " + grandparent + ": " + Reason(errno)};
    // Parent and folder are each made and then checked, so an existing one that is a link, someone
    // else's or writable by others stops the command before any file is written.
    for (const std::string& path : {parent, folder}) {
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
            throw Failure{ExitNetwork, "cannot make " + path + ": " + Reason(errno)};
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0)
            throw Failure{ExitNetwork, "cannot use " + path + ": " + Reason(errno)};
        if (const std::string problem = FolderProblem(path, status); !problem.empty())
            throw Failure{ExitNetwork, "cannot keep snapshots: " + problem};
    }
}

void WriteAll(int fd, const std::string& text, const std::string& path) {
    std::size_t done = 0;
    // Loops because write may accept fewer bytes than asked. An interrupted call (EINTR) is
    // retried without advancing.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw Failure{ExitNetwork, "cannot write " + path + ": " + Reason(errno)};
        done += static_cast<std::size_t>(n);
    }
}

// Writes `text` as `path`, whole or not at all: a file beside it first, synced, then moved or
// linked into place. An existing `path` is kept unless `replace`: false then.
bool StoreFile(const std::string& path, const std::string& text, bool replace) {
    // The process id keeps two concurrent runs from sharing a temporary. O_EXCL makes an existing
    // file of that name fail instead of being reused, and O_NOFOLLOW refuses a link placed there.
    const std::string temporary = path + ".part." + std::to_string(::getpid());
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw Failure{ExitNetwork, "cannot write " + temporary + ": " + Reason(errno)};
    // If writing or syncing fails, the half-written temporary is closed and removed before the
    // failure goes on.
    try {
        WriteAll(fd, text, temporary);
        if (::fsync(fd) != 0)
            throw Failure{ExitNetwork, "cannot write " + temporary + ": " + Reason(errno)};
    } catch (...) {
        ::close(fd);
        ::unlink(temporary.c_str());
        throw;
    }
    ::close(fd);
    // rename replaces an existing path in one step. link instead fails with EEXIST when the path
    // exists, which is how a named snapshot is never replaced.
    const int placed = replace ? ::rename(temporary.c_str(), path.c_str())
                               : ::link(temporary.c_str(), path.c_str());
    // errno is saved here because the unlink below may overwrite it.
    const int error = errno;
    // After a link the temporary is a second name for the placed file and is dropped. After a
    // successful rename it no longer exists, and after any failure it is removed.
    if (!replace || placed != 0) ::unlink(temporary.c_str());
    if (placed == 0) return true;
    // Only this case returns false, so that RunSnapshot can try another name; other errors are
    // thrown.
    if (!replace && error == EEXIST) return false;
    throw Failure{ExitNetwork, "cannot write " + path + ": " + Reason(error)};
}

std::string ReadFile(const std::string& path, const char* what) {
    // "-" reads standard input, which this function never closes.
    const int fd = path == "-" ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw Failure{ExitUsage,
                      std::string("cannot read ") + what + " " + path + ": " + Reason(errno)};
    struct stat status {};
    // Only regular files are accepted from paths, so a folder, FIFO or device is refused before
    // reading; standard input is exempt.
    if (fd != STDIN_FILENO && (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))) {
        ::close(fd);
        throw Failure{ExitUsage,
                      std::string("cannot read ") + what + " " + path + ": not a regular file"};
    }
    std::optional<std::string> text;
    try {
        // ReadAllText reads through the callback up to the cap. Its runtime_error on a read
        // failure is turned into a usage failure naming the file.
        text = ReadAllText(
            [fd](char* buffer, std::size_t size) {
                return static_cast<long>(::read(fd, buffer, size));
            },
            MaxSnapshotBytes);
    } catch (const std::runtime_error& error) {
        if (fd != STDIN_FILENO) ::close(fd);
        throw Failure{ExitUsage,
                      std::string("cannot read ") + what + " " + path + ": " + error.what()};
    }
    if (fd != STDIN_FILENO) ::close(fd);
    // An empty result is read here as the cap being exceeded.
    if (!text) throw Failure{ExitUsage, path + " is larger than 16 MiB"};
    return *text;
}

std::string HostName() {
    char name[256] = {};
    // One byte is held back and the buffer starts zeroed, so the name stays terminated even if
    // truncated. A failing call gives "unknown".
    if (::gethostname(name, sizeof name - 1) != 0) return "unknown";
    return name;
}

// "20261218T023000Z": sorts as the time does, and is a name.
std::string DefaultName(const std::string& time) {
    // From a time like YYYY-MM-DDTHH:MM:SS.sssZ, the first 19 characters lose their '-' and ':'
    // and gain "Z", giving YYYYMMDDTHHMMSSZ. Milliseconds are dropped, so two snapshots in one
    // second share a name, and RunSnapshot then appends "-2", "-3" and so on.
    std::string name;
    for (char c : time.substr(0, 19))
        if (c != '-' && c != ':') name += c;
    return name + "Z";
}

struct StoredSnapshot {
    std::string name;
    std::string path;
    std::optional<Snapshot> snapshot;
    SnapshotError error;
};

// Every snapshot in the folder, oldest first (by the time each records, then by name).
std::vector<StoredSnapshot> StoredSnapshots(const std::string& folder) {
    // A missing folder means no snapshot has been kept yet, so the list is empty rather than a
    // failure.
    std::vector<StoredSnapshot> stored;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        if (errno == ENOENT) return stored;
        throw Failure{ExitNetwork, "cannot read " + folder + ": " + Reason(errno)};
    }
    const std::size_t suffix = std::strlen(Suffix);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string file = entry->d_name;
        // Skips files not ending in ".csv" and a file named just ".csv". It also skips the
        // ".part.PID" temporaries of StoreFile, which end otherwise.
        if (file.size() <= suffix ||
            file.compare(file.size() - suffix, std::string::npos, Suffix) != 0)
            continue;
        const std::string name = file.substr(0, file.size() - suffix);
        // Files whose name is not a valid snapshot name are skipped, so every listed name can be
        // given back as NAME.
        if (!SnapshotNameProblem(name).empty()) continue;
        StoredSnapshot s{name, folder + "/" + file, std::nullopt, {}};
        // Every file is read and parsed in full here, so a damaged one is kept with its error for
        // the caller to report or pass over.
        try {
            s.snapshot = ReadSnapshot(ReadFile(s.path, "the snapshot"), &s.error);
        } catch (const Failure& failure) {
            s.error = {0, failure.message};
        }
        stored.push_back(std::move(s));
    }
    ::closedir(dir);
    // Time strings share one fixed UTC format, so comparing them as text orders them in time.
    // Unreadable entries have an empty time and sort first, ahead of all readable ones.
    std::sort(stored.begin(), stored.end(), [](const StoredSnapshot& a, const StoredSnapshot& b) {
        const std::string ta = a.snapshot ? a.snapshot->time : "";
        const std::string tb = b.snapshot ? b.snapshot->time : "";
        return std::tie(ta, a.name) < std::tie(tb, b.name);
    });
    return stored;
}

FieldValue Nullable(const std::string& text) {
    // An empty text becomes a default FieldValue, which the JSON writers print as null.
    return text.empty() ? FieldValue() : FieldValue(text);
}

// A snapshot's device as a nested JSON record: every key of the snapshot file, in its order,
// null where the device reports nothing.
NestedRecord DeviceJson(const SnapshotDevice& device) {
    // The record holds each key as a C string, so the keys come from this static vector, which
    // outlives every record. The local fields would be destroyed on return. The keys are taken
    // once from an empty device, since SnapshotFields gives the same keys in the same order for
    // every device.
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> names;
        for (const auto& field : SnapshotFields(SnapshotDevice{})) names.push_back(field.first);
        return names;
    }();
    const auto fields = SnapshotFields(device);
    Record record;
    for (std::size_t i = 0; i < fields.size() && i < keys.size(); ++i)
        record.push_back({keys[i].c_str(), Nullable(fields[i].second)});
    return std::make_shared<const Record>(std::move(record));
}

// Items must already be JSON text; an empty list gives "[]".
std::string JsonArray(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i > 0 ? ", " : "") + items[i];
    return out + "]";
}

// A record as a JSON object followed by members whose values are JSON already (arrays, nested
// objects), in the order given: the ordered writer of the other records, for records with lists.
std::string JsonWith(const Record& record,
                     const std::vector<std::pair<const char*, std::string>>& members) {
    // JsonObject's text ends in '}', which is removed so the extra members can be appended. For
    // example, {"a": 1} with ("b", "[]") becomes {"a": 1, "b": []}.
    std::string out = JsonObject(record);
    out.pop_back();
    for (const auto& [key, value] : members)
        out += (record.empty() ? "" : ", ") + JsonString(key) + ": " + value;
    return out + "}";
}

bool JsonChosen(const Command& command, const QCommandLineOption& format) {
    const std::string chosen = command.Once(format);
    // A missing --format or "table" means the table; only "json" selects JSON.
    if (chosen.empty() || chosen == "table") return false;
    if (chosen == "json") return true;
    // Any other value is reported through Usage, and no value is returned after it.
    command.Usage("--format must be table or json, not '" + chosen + "'");
}

const QCommandLineOption* DeclareFormat(Command& command) {
    const QCommandLineOption* format =
        &command.Add({"format", "table (the default) or json.", "FORMAT"});
    // The completer offers the two accepted values for --format.
    command.valueCompleters["format"] = [](Platform&) {
        return std::vector<std::string>{"table", "json"};
    };
    return format;
}

// --- snapshot ---

struct SnapshotOptions {
    SearchOptions search;
    NarrationOptions narration;
    // These pointers are filled by DeclareSnapshot with what command.Add returned and are used
    // only with that same command.
    const QCommandLineOption* list = nullptr;
    const QCommandLineOption* output = nullptr;
    const QCommandLineOption* format = nullptr;
};

SnapshotOptions DeclareSnapshot(Command& command) {
    SnapshotOptions o;
    command.AddOperand("NAME",
                       "The snapshot's name in the state folder (letters, digits, '.', '_', '-', "
                       "beginning with a letter or a digit); by default the time, as "
                       "20261218T023000Z. A snapshot of that name is never replaced.");
    // The search options (listen time, interfaces) are shared with diff through SearchOptions.
    o.search.Declare(command);
    o.list = &command.Add({"list",
                           "List the snapshots kept, oldest first (with --format json, each "
                           "with its path); search nothing."});
    o.output = &command.Add({"output",
                             "Write the snapshot to FILE (replacing it) or to standard output "
                             "(-) instead of the state folder.",
                             "FILE"});
    o.format = DeclareFormat(command);
    o.narration.Declare(command);
    return o;
}

// Declares the options without running, for the command's description; the returned pointers are
// discarded.
void DescribeSnapshot(Command& command) { DeclareSnapshot(command); }

int ListSnapshots(Command& command, bool json) {
    const std::string folder = SnapshotFolder();
    const std::vector<StoredSnapshot> stored = StoredSnapshots(folder);
    std::vector<Record> records;
    std::vector<std::vector<std::string>> cells;
    for (const StoredSnapshot& s : stored) {
        // A refused or unreadable snapshot is warned about as path:line: reason and left out of
        // both outputs.
        if (!s.snapshot) {
            command.Warning(s.path + ":" + std::to_string(s.error.line) + ": " + s.error.text +
                            "; passed over");
            continue;
        }
        records.push_back({{"name", s.name},
                           {"path", s.path},
                           {"time", s.snapshot->time},
                           {"host", s.snapshot->host},
                           {"devices", static_cast<long long>(s.snapshot->devices.size())}});
        // Name and host come from files, so they pass through Shown before reaching the console.
        cells.push_back({Shown(command.Out(), s.name), s.snapshot->time,
                         Shown(command.Out(), s.snapshot->host),
                         std::to_string(s.snapshot->devices.size())});
    }
    // With no readable snapshot, JSON output is a bare "[]" rather than a versioned record, and
    // the table prints nothing; both then warn below. Either way the exit status is success.
    if (json)
        command.Out().out << (records.empty() ? std::string("[]\n")
                                              : FormatJson(Versioned(shape::SnapshotEntry,
                                                                     std::move(records))));
    else if (!cells.empty())
        command.Out().out << FormatTable({"NAME", "TIME", "HOST", "DEVICES"}, cells);
    if (cells.empty()) command.Warning("no snapshot in " + folder);
    return ExitSuccess;
}

int RunSnapshot(Command& command, Platform& platform, const QStringList& arguments) {
    const SnapshotOptions o = DeclareSnapshot(command);
    // When Parse returns false, the command ends with success and does nothing more.
    if (!command.Parse(arguments)) return ExitSuccess;
    o.narration.Apply(command);
    const bool json = JsonChosen(command, *o.format);
    const QStringList operands = command.Parser().positionalArguments();
    if (operands.size() > 1) command.Positionals(1);
    const std::string output = command.Once(*o.output);
    // --list only reads the folder, so a NAME or --output given with it is a usage error.
    if (command.Parser().isSet(*o.list)) {
        if (!operands.isEmpty() || !output.empty())
            command.Usage("--list takes no NAME and no --output");
        return ListSnapshots(command, json);
    }
    std::string name = operands.isEmpty() ? "" : operands.front().toStdString();
    if (!name.empty() && !output.empty()) command.Usage("give a NAME or --output, not both");
    // A NAME is checked before searching, so a bad name costs no search time.
    if (!name.empty())
        if (const std::string problem = SnapshotNameProblem(name); !problem.empty())
            command.Usage(problem + ": '" + name + "'");
    // The folder is resolved before the search, so a missing state folder fails before any device
    // is searched.
    const std::string folder = output.empty() ? SnapshotFolder() : "";

    const int listenMs = o.search.ListenMs(command);
    const std::vector<std::string> interfaces = o.search.Interfaces(command, platform);
    const SearchOutcome found = RunSearch(command, platform, listenMs, interfaces);
    // An empty search writes nothing and ends with the nothing-found status.
    if (found.rows.empty())
        throw Failure{ExitNothingFound, "no device answered within " + std::to_string(listenMs) +
                                            " ms; no snapshot was taken"};
    RememberMacs(found.rows);

    Snapshot snapshot;
    snapshot.time = journal::FormatUtcTime(journal::NowUtcMs());
    snapshot.host = HostName();
    // When no interface was named, the snapshot records the platform's usable interfaces.
    snapshot.interfaces = interfaces.empty() ? UsableInterfaces(platform) : interfaces;
    for (const DeviceRow& row : found.rows) snapshot.devices.push_back(SnapshotOf(row));
    const std::string text = WriteSnapshot(snapshot);

    // Standard output gets just the snapshot text, with no progress line and no JSON summary.
    if (output == "-") {
        command.Out().out << text;
        return ExitSuccess;
    }
    std::string path;
    if (!output.empty()) {
        path = output;
        // An --output file is replaced, through StoreFile's rename.
        StoreFile(path, text, true);
    } else {
        MakeFolder(folder);
        const bool named = !name.empty();
        if (!named) name = DefaultName(snapshot.time);
        path = folder + "/" + name + Suffix;
        // A given NAME that exists is a failure. An unnamed snapshot instead tries DEFAULT-2,
        // DEFAULT-3 and so on until link finds a free name, so a second snapshot in the same
        // second is kept as …Z-2.
        for (int n = 2; !StoreFile(path, text, false); ++n) {
            if (named)
                throw Failure{ExitUsage, "a snapshot named '" + name + "' exists (" + path +
                                             "); choose another name"};
            name = DefaultName(snapshot.time) + "-" + std::to_string(n);
            path = folder + "/" + name + Suffix;
        }
    }
    const std::size_t n = snapshot.devices.size();
    // For example, "snapshot of 1 device in PATH", or "devices" for any other count.
    command.Progress("snapshot of " + std::to_string(n) + (n == 1 ? " device" : " devices") +
                     " in " + path);
    if (json) {
        std::vector<std::string> devices;
        for (const SnapshotDevice& device : snapshot.devices)
            devices.push_back(JsonObject(*DeviceJson(device)));
        std::vector<std::string> names;
        for (const std::string& i : snapshot.interfaces) names.push_back(JsonString(i));
        // "name" is null when --output was given, since the file then has no snapshot name.
        // Interfaces and devices are already JSON and are appended by JsonWith.
        command.Out().out
            << JsonWith(Versioned(shape::Snapshot,
                                  {{"name", output.empty() ? FieldValue(name) : FieldValue()},
                                   {"path", path},
                                   {"time", snapshot.time},
                                   {"host", snapshot.host}}),
                        {{"interfaces", JsonArray(names)}, {"devices", JsonArray(devices)}})
            << "\n";
    } else {
        // The table format prints only where the snapshot was kept.
        command.Out().out << Shown(command.Out(), path) << "\n";
    }
    return ExitSuccess;
}

// --- diff ---

struct DiffOptions {
    SearchOptions search;
    NarrationOptions narration;
    const QCommandLineOption* format = nullptr;
};

DiffOptions DeclareDiff(Command& command) {
    DiffOptions o;
    command.AddOperand("SNAPSHOT|PLAN",
                       "A snapshot's name, or the path of a snapshot or plan file; by default "
                       "the newest snapshot.");
    // The completer offers every stored name, including damaged ones. Failure is swallowed, so an
    // unusable folder just offers nothing.
    command.operandCompleters.push_back([](Platform&) {
        std::vector<std::string> names;
        try {
            for (const StoredSnapshot& s : StoredSnapshots(SnapshotFolder()))
                names.push_back(s.name);
        } catch (const Failure&) {
        }
        return names;
    });
    o.search.Declare(command);
    o.format = DeclareFormat(command);
    o.narration.Declare(command);
    return o;
}

void DescribeDiff(Command& command) { DeclareDiff(command); }

std::string Value(const Console& console, const std::string& text) {
    // An empty value (a switch the device lacks) shows as "none".
    return text.empty() ? "none" : Shown(console, text);
}

std::string DriftTable(const Drift& drift, const Console& console) {
    std::vector<std::vector<std::string>> cells;
    for (const DeviceDrift& d : drift.devices) {
        const std::string mac = FormatMacAddress(d.mac);
        const std::string interface = d.interface.empty() ? "-" : Shown(console, d.interface);
        // Kinds other than Changed get one row with an empty CHANGE cell. A changed device gets
        // one row per field, such as "dhcp off -> on".
        if (d.kind != DriftKind::Changed) {
            cells.push_back({DriftKindName(d.kind), mac, interface, ""});
            continue;
        }
        for (const FieldChange& change : d.changes)
            cells.push_back({"changed", mac, interface,
                             change.key + " " + Value(console, change.before) + " -> " +
                                 Value(console, change.after)});
    }
    // No drift gives an empty string, with no header.
    return cells.empty() ? "" : FormatTable({"DRIFT", "MAC", "INTERFACE", "CHANGE"}, cells);
}

std::string DriftJson(const Drift& drift, const std::string& against, const char* kind) {
    std::vector<std::string> devices;
    for (const DeviceDrift& d : drift.devices) {
        Record record{
            {"drift", std::string(DriftKindName(d.kind))},
            {"mac", FormatMacAddress(d.mac)},
            {"interface", Nullable(d.interface)},
            {"line", d.line > 0 ? FieldValue(static_cast<long long>(d.line)) : FieldValue()}};
        std::vector<std::string> changes;
        for (const FieldChange& c : d.changes)
            changes.push_back(JsonObject(
                {{"key", c.key}, {"before", Nullable(c.before)}, {"after", Nullable(c.after)}}));
        devices.push_back(JsonWith(
            record, {{"changes", JsonArray(changes)},
                     {"device", d.now ? JsonObject(*DeviceJson(*d.now)) : std::string("null")}}));
    }
    return JsonWith(Versioned(shape::Drift, {{"against", against},
                                             {"kind", std::string(kind)},
                                             {"same", drift.devices.empty()},
                                             {"compared", static_cast<long long>(drift.compared)}}),
                    {{"devices", JsonArray(devices)}}) +
           "\n";
}

int DiffBody(Command& command, Platform& platform, const DiffOptions& o) {
    const bool json = JsonChosen(command, *o.format);
    const QStringList operands = command.Parser().positionalArguments();
    if (operands.size() > 1) command.Positionals(1);
    std::string path;
    if (operands.isEmpty()) {
        const std::string folder = SnapshotFolder();
        // The list is oldest first, so the last readable entry is the newest snapshot; damaged
        // ones are passed over.
        for (const StoredSnapshot& s : StoredSnapshots(folder))
            if (s.snapshot) path = s.path;
        if (path.empty())
            throw Failure{ExitUsage, "no snapshot in " + folder +
                                         " to compare with; take one with 'kelvaro-cli snapshot'"};
    } else {
        path = operands.front().toStdString();
        // A name is a snapshot of the state folder when there is one; else a file's path.
        if (SnapshotNameProblem(path).empty()) {
            const std::string stored = SnapshotFolder() + "/" + path + Suffix;
            struct stat status {};
            if (::stat(stored.c_str(), &status) == 0) path = stored;
        }
    }
    const std::string text = ReadFile(path, "the snapshot or plan");
    std::vector<Expected> expected;
    const char* kind = "snapshot";
    // The first line decides the format. Anything that does not begin as a snapshot is read as a
    // plan.
    if (LooksLikeSnapshot(text)) {
        SnapshotError error;
        const auto snapshot = ReadSnapshot(text, &error);
        if (!snapshot)
            throw Failure{ExitUsage, path + ":" + std::to_string(error.line) + ": " + error.text};
        expected = ExpectedFromSnapshot(*snapshot);
    } else {
        kind = "plan";
        const Plan plan = ReadPlan(text, false);
        // All plan problems are printed to standard error before failing, and the site is not
        // searched.
        if (!plan.problems.empty()) {
            command.Out().err << PlanProblemLines(path, plan.problems);
            throw Failure{ExitUsage, "the plan has " + std::to_string(plan.problems.size()) +
                                         " problem(s); nothing was compared"};
        }
        expected = ExpectedFromPlan(plan);
    }

    // The search runs only after the file was accepted, so a bad file costs no search.
    const int listenMs = o.search.ListenMs(command);
    const std::vector<std::string> interfaces = o.search.Interfaces(command, platform);
    const SearchOutcome found = RunSearch(command, platform, listenMs, interfaces);
    std::vector<SnapshotDevice> now;
    for (const DeviceRow& row : found.rows) now.push_back(SnapshotOf(row));
    const Drift drift = CompareSite(expected, now);

    // Output is printed even when there is no drift. The table is then empty, while JSON says
    // "same": true.
    command.Out().out << (json ? DriftJson(drift, path, kind) : DriftTable(drift, command.Out()));
    if (drift.devices.empty()) {
        command.Progress("no drift: " + std::to_string(drift.compared) + " device(s) as in " +
                         path);
        return ExitSuccess;
    }
    return ExitNothingFound;  // 1: the site differs
}

int RunDiff(Command& command, Platform& platform, const QStringList& arguments) {
    const DiffOptions o = DeclareDiff(command);
    // As diff(1): 0 the same, 1 different, 2 trouble; an interrupt keeps its own status.
    try {
        // Parse failing here ends the command with success, as in snapshot.
        if (!command.Parse(arguments)) return ExitSuccess;
        o.narration.Apply(command);
        return DiffBody(command, platform, o);
    } catch (const Failure& failure) {
        // Statuses from ExitInterrupted upward pass through unchanged. Every other failure,
        // including a failed search, becomes the usage status, so that 1 means only that the site
        // differs.
        if (failure.status >= ExitInterrupted) throw;
        throw Failure{ExitUsage, failure.message};
    } catch (const Exception& error) {
        std::string message = error.Message();
        // A busy port gets a hint that another search may hold it.
        if (message == PortInUse)
            message += " Another search (kelvaro or kelvaro-cli) may be running.";
        throw Failure{ExitUsage, message};
    }
}

}  // namespace

// The fields are the command's name, summary, operand synopsis, examples, description and runner.
const CommandSpec SnapshotCommand = {"snapshot",
                                     "keep what a search finds, as a plan that restores the site",
                                     "[NAME]",
                                     "  kelvaro-cli snapshot before-commissioning\n"
                                     "  kelvaro-cli snapshot --list\n"
                                     "  kelvaro-cli snapshot --output site.csv\n",
                                     DescribeSnapshot,
                                     RunSnapshot};

const CommandSpec DiffCommand = {"diff",
                                 "compare the site found now with a snapshot or a plan",
                                 "[SNAPSHOT|PLAN]",
                                 "  kelvaro-cli diff\n"
                                 "  kelvaro-cli diff before-commissioning --format json\n"
                                 "  kelvaro-cli diff site.csv\n",
                                 DescribeDiff,
                                 RunDiff};

std::vector<KeptSnapshot> KeptSnapshots() {
    std::vector<KeptSnapshot> kept;
    // Only readable snapshots are kept, oldest first, and each is moved out of the temporary list.
    for (StoredSnapshot& s : StoredSnapshots(SnapshotFolder()))
        if (s.snapshot) kept.push_back({s.name, std::move(*s.snapshot)});
    return kept;
}

KeptSnapshot ReadKeptSnapshot(const std::string& name) {
    std::string path = name;
    // This is the same rule as diff's operand: a valid name present in the folder, else a path.
    // The result carries the name as given, not the path.
    if (SnapshotNameProblem(name).empty()) {
        const std::string stored = SnapshotFolder() + "/" + name + Suffix;
        struct stat status {};
        if (::stat(stored.c_str(), &status) == 0) path = stored;
    }
    // Only a snapshot is accepted here; a plan file is refused by ReadSnapshot with its line.
    const std::string text = ReadFile(path, "the snapshot");
    SnapshotError error;
    const auto snapshot = ReadSnapshot(text, &error);
    if (!snapshot)
        throw Failure{ExitUsage, path + ":" + std::to_string(error.line) + ": " + error.text};
    return {name, *snapshot};
}

}  // namespace kelvaro::cli
