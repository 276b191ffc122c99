#include "ElfFileCheck.h"

#include <elf.h>
#include <endian.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kelvaro {
namespace {

#if __BYTE_ORDER == __LITTLE_ENDIAN
constexpr unsigned char NativeByteOrder = ELFDATA2LSB;
#else
constexpr unsigned char NativeByteOrder = ELFDATA2MSB;
#endif
constexpr unsigned char NativeClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;

using Header = ElfW(Ehdr);
using ProgramHeader = ElfW(Phdr);

// Reads exactly `size` bytes at `offset`; false on an error or at the end of the file.
bool ReadAt(int file, void* into, std::size_t size, std::uint64_t offset) {
    auto* bytes = static_cast<unsigned char*>(into);
    while (size > 0) {
        const ssize_t read = pread(file, bytes, size, static_cast<off_t>(offset));
        if (read < 0 && errno == EINTR) continue;
        if (read <= 0) return false;
        bytes += read;
        size -= static_cast<std::size_t>(read);
        offset += static_cast<std::uint64_t>(read);
    }
    return true;
}

// Whether `size` bytes from `offset` lie within a file of `fileSize` bytes, without overflow.
bool LiesWithin(std::uint64_t offset, std::uint64_t size, std::uint64_t fileSize) {
    return offset <= fileSize && size <= fileSize - offset;
}

bool SegmentsLieInside(int file) {
    struct stat status;
    if (fstat(file, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0) return false;
    const auto fileSize = static_cast<std::uint64_t>(status.st_size);

    Header header;
    if (fileSize < sizeof header || !ReadAt(file, &header, sizeof header, 0)) return false;
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != NativeClass || header.e_ident[EI_DATA] != NativeByteOrder)
        return false;
    if (header.e_phentsize != sizeof(ProgramHeader) || header.e_phnum == 0) return false;
    const std::uint64_t tableSize = std::uint64_t{header.e_phnum} * sizeof(ProgramHeader);
    if (!LiesWithin(header.e_phoff, tableSize, fileSize)) return false;

    std::vector<ProgramHeader> table(header.e_phnum);
    if (!ReadAt(file, table.data(), tableSize, header.e_phoff)) return false;
    for (const ProgramHeader& segment : table)
        if (segment.p_type == PT_LOAD && !LiesWithin(segment.p_offset, segment.p_filesz, fileSize))
            return false;
    return true;
}

}  // namespace

bool ElfSegmentsLieInsideFile(const char* path) {
    // O_NONBLOCK: opening a FIFO (or a device) put in the library's place would otherwise wait
    // for a writer for ever. Such a file is no library: SegmentsLieInside accepts regular files
    // only. On a regular file the flag changes nothing.
    const int file = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (file < 0) return false;
    const bool inside = SegmentsLieInside(file);
    close(file);
    return inside;
}

}  // namespace kelvaro
