// The journal's file reader over files of arbitrary bytes. The input is split in two: the first
// byte picks where (in 256ths) the rotated file's bytes end and the current file's begin, the
// second where in the current file an earlier look ended (the mark a run takes before it writes).
//
// Read() must end without a crash and give, file by file, an entry for every whole line that
// decodes, a warning for every other non-empty whole line and one for a torn last line, in file
// order. The ranged read of AppendWritesSince must show exactly the entries of the lines after
// the mark; nothing is admitted, so the files stay as they are.
//
// The files live under /dev/shm when it exists. Even so a run opens, writes, locks and reads real
// files (the reader under test is the one over files, lock included): about 0.6 ms a run under
// the sanitizers, some 4 * 10^5 runs in 240 s on one core, short of 10^6. The lines' own parsing
// is fuzzed, far faster, by the journal target.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzInput.h"
#include "Journal.h"
#include "JournalEntry.h"

using namespace kelvaro::journal;

namespace {

const std::string& Folder() {
    static const std::string folder = [] {
        std::string base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string pattern = base + "/kelvaro-fuzz-journal.XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        ::chmod(pattern.c_str(), 0700);
        return pattern;
    }();
    return folder;
}

void Put(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    FUZZ_CHECK(out.good());
}

// What a reader must make of `bytes`: entries of the whole lines that decode, and how many
// warnings (bad whole lines, a torn last line).
struct Expected {
    std::vector<Entry> entries;
    std::size_t warnings = 0;
};

void Model(std::string_view bytes, Expected& expected) {
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        if (end == std::string_view::npos) {
            ++expected.warnings;
            return;
        }
        const std::string_view line = bytes.substr(0, end);
        bytes.remove_prefix(end + 1);
        if (line.empty()) continue;
        if (auto entry = DecodeEntry(line))
            expected.entries.push_back(std::move(*entry));
        else
            ++expected.warnings;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kelvaro::fuzz::InputReader input(data, size);
    const std::size_t splitAt = input.Byte();
    const std::size_t markAt = input.Byte();
    const std::vector<std::uint8_t> rest = input.Rest();
    const std::string_view all(reinterpret_cast<const char*>(rest.data()), rest.size());
    const std::size_t split = all.size() * splitAt / 256;
    const std::string_view rotated = all.substr(0, split);
    const std::string_view current = all.substr(split);

    const std::string path = Folder() + "/journal.jsonl";
    Put(path + ".1", rotated);
    Put(path, current);
    Journal journal(path, std::uint64_t{1} << 40);

    const Reading reading = journal.Read();
    Expected expected;
    Model(rotated, expected);
    Model(current, expected);
    FUZZ_CHECK(reading.entries == expected.entries);
    FUZZ_CHECK(reading.warnings.size() == expected.warnings);
    for (const std::string& warning : reading.warnings)
        FUZZ_CHECK(warning.rfind(path, 0) == 0 && warning.find("; skipped") != std::string::npos);

    // The ranged read: everything after a mark inside the current file.
    JournalMark mark = journal.Mark();
    FUZZ_CHECK(mark.exists && mark.size == current.size());
    mark.size = current.size() * markAt / 256;
    Expected since;
    Model(current.substr(mark.size), since);
    bool shown = false;
    const std::vector<std::string> ids = journal.AppendWritesSince(
        {WriteEntry{}}, mark, [&](const std::vector<WriteEntry>&, const std::vector<Entry>& seen) {
            shown = true;
            FUZZ_CHECK(seen == since.entries);
            return std::vector<bool>{false};
        });
    FUZZ_CHECK(shown);
    FUZZ_CHECK(ids.size() == 1 && ids[0].empty());
    struct stat after {};
    FUZZ_CHECK(::stat(path.c_str(), &after) == 0);
    FUZZ_CHECK(static_cast<std::size_t>(after.st_size) == current.size());
    return 0;
}
