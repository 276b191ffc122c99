// The completion cache of MAC addresses over a file of arbitrary bytes: reading must end without
// a crash and offer only MAC addresses, each as aa:bb:cc:dd:ee:ff, one for each line that reads
// as one, in file order. The cache lives under /dev/shm when it exists, so that a run is one small
// write and one read.

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "CommandSupport.h"
#include "DeviceRecord.h"
#include "FuzzInput.h"

namespace {

const std::string& CacheFile() {
    static const std::string file = [] {
        std::string base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string pattern = base + "/kelvaro-fuzz-cache.XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        ::chmod(pattern.c_str(), 0700);
        ::setenv("XDG_CACHE_HOME", pattern.c_str(), 1);
        const std::string folder = pattern + "/kelvaro";
        ::mkdir(folder.c_str(), 0700);
        return folder + "/macs";
    }();
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& file = CacheFile();
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    ::chmod(file.c_str(), 0600);
    const std::vector<std::string> macs = kelvaro::cli::RememberedMacs();

    // The lines of the first 64 KiB that read as a MAC address, in order.
    const std::size_t read = size < (1u << 16) ? size : (1u << 16);
    std::vector<std::string> expected;
    for (const QByteArray& line :
         QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(read)).split('\n'))
        if (const auto mac = kelvaro::ParseMacAddress(line.trimmed().toStdString()))
            expected.push_back(kelvaro::FormatMacAddress(*mac, ':'));
    FUZZ_CHECK(macs == expected);
    for (const std::string& mac : macs) {
        FUZZ_CHECK(mac.size() == 17);
        FUZZ_CHECK(kelvaro::ParseMacAddress(mac).has_value());
    }
    return 0;
}
