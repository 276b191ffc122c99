// The look at the echo library file before dlopen: damaged and truncated files, made in a
// throwaway folder, never reach dlopen.

#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <link.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "EchoLibraryLoader.h"
#include "ElfFileCheck.h"

namespace kelvaro {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Header = ElfW(Ehdr);
using ProgramHeader = ElfW(Phdr);

// Each test gets its own folder, made by mkdtemp under the system temp directory and removed with
// everything in it afterwards; Write places files there.
class ElfFileCheck : public ::testing::Test {
protected:
    void SetUp() override {
        const std::filesystem::path base = std::filesystem::temp_directory_path();
        std::string pattern = (base / "kelvaro-elf-XXXXXX").string();
        // mkdtemp fills in the XXXXXX inside the string's own buffer, so pattern holds the made
        // name afterwards. On failure the test stops here and folder stays empty.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    void TearDown() override {
        // An empty folder means SetUp failed, and there is nothing to remove.
        if (!folder.empty()) std::filesystem::remove_all(folder);
    }

    // Overwrites any file of that name with exactly bytes.size() bytes. A failed write is reported
    // but does not stop the test, and the path is returned anyway.
    std::string Write(const std::string& name, const Bytes& bytes) const {
        const std::string path = (folder / name).string();
        std::ofstream file(path, std::ios::binary);
        file.write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        EXPECT_TRUE(file.good()) << path;
        return path;
    }

    std::filesystem::path folder;
};

Bytes Read(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    // A file that cannot be opened reads as an empty vector.
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

Bytes Truncated(Bytes bytes, std::size_t size) {
    // Only shortens: a size past the end leaves the bytes as they are, with no padding.
    bytes.resize(std::min(size, bytes.size()));
    return bytes;
}

Header HeaderOf(const Bytes& image) {
    Header header;
    // memcpy avoids reading a struct through a cast of unaligned bytes. The image must hold at
    // least a whole header.
    std::memcpy(&header, image.data(), sizeof header);
    return header;
}

void SetHeader(Bytes& image, const Header& header) {
    std::memcpy(image.data(), &header, sizeof header);
}

ProgramHeader SegmentOf(const Bytes& image, int index) {
    ProgramHeader segment;
    // Entries are located with this machine's entry size, not e_phentsize. On a 64-bit build,
    // index 2 lies at 64 + 2 * 56 = 176.
    std::memcpy(&segment, image.data() + HeaderOf(image).e_phoff + index * sizeof segment,
                sizeof segment);
    return segment;
}

void SetSegment(Bytes& image, int index, const ProgramHeader& segment) {
    std::memcpy(image.data() + HeaderOf(image).e_phoff + index * sizeof segment, &segment,
                sizeof segment);
}

// A small shared object of this machine's kind, as far as the program headers go:
//
//   0      header
//   64     three program headers: a load of 0..0x200, the dynamic part, a load of 0x200..0x300
//   0x300  0x80 bytes that no segment loads (as section headers are)
constexpr std::size_t LoadEnd = 0x300;
// 0x80 bytes past LoadEnd, so cutting the file at LoadEnd removes only bytes that no segment takes
// from the file.
constexpr std::size_t ImageSize = 0x380;
// On a 64-bit build: 64 + 3 * 56 = 232 bytes.
constexpr std::size_t ProgramHeadersEnd = sizeof(Header) + 3 * sizeof(ProgramHeader);

Bytes Image() {
    // Filler of 0xA5 rather than zero, so bytes no field sets are never mistaken for zeroed
    // fields.
    Bytes image(ImageSize, 0xA5);
    Header header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    // The class follows pointer width so the image matches this machine; OtherClass swaps it.
    header.e_ident[EI_CLASS] = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_DYN;
    header.e_version = EV_CURRENT;
    header.e_phoff = sizeof(Header);
    header.e_ehsize = sizeof(Header);
    header.e_phentsize = sizeof(ProgramHeader);
    header.e_phnum = 3;
    SetHeader(image, header);
    ProgramHeader first{};
    first.p_type = PT_LOAD;
    first.p_offset = 0;
    first.p_filesz = 0x200;
    first.p_memsz = 0x200;
    ProgramHeader dynamic{};
    dynamic.p_type = PT_DYNAMIC;
    // The dynamic part, 0x210..0x250, lies inside the second load, so it adds nothing past
    // LoadEnd.
    dynamic.p_offset = 0x210;
    dynamic.p_filesz = 0x40;
    ProgramHeader second{};
    second.p_type = PT_LOAD;
    second.p_offset = 0x200;
    second.p_filesz = LoadEnd - 0x200;
    // Memory size 0x400 exceeds the 0x100 file bytes. The extra is not in the file, and the
    // WithoutTheTailNoSegmentLoads case expects a file cut at 0x200 + 0x100 = LoadEnd to pass.
    second.p_memsz = 0x400;
    SetSegment(image, 0, first);
    SetSegment(image, 1, dynamic);
    SetSegment(image, 2, second);
    return image;
}

// One row of the table: a name for the test, a damage applied to a fresh Image, and the result the
// check must give.
struct DamageCase {
    const char* name;
    Bytes (*damage)(Bytes);
    bool loadable;
};

// gtest prints a row by this name instead of dumping the struct's bytes.
void PrintTo(const DamageCase& row, std::ostream* out) { *out << row.name; }

class ElfImage : public ElfFileCheck, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(ElfImage, IsLoadableOnlyWithEverySegmentInsideTheFile) {
    const std::string path = Write("image.so", GetParam().damage(Image()));
    EXPECT_EQ(ElfSegmentsLieInsideFile(path.c_str()), GetParam().loadable);
}

template <std::size_t Size>
Bytes TruncatedAt(Bytes image) {
    return Truncated(std::move(image), Size);
}

INSTANTIATE_TEST_SUITE_P(
    Damage, ElfImage,
    ::testing::Values(
        DamageCase{"Intact", [](Bytes image) { return image; }, true},
        DamageCase{"WithoutTheTailNoSegmentLoads", TruncatedAt<LoadEnd>, true},
        DamageCase{"Empty", TruncatedAt<0>, false},
        DamageCase{"CutInTheMagic", TruncatedAt<2>, false},
        DamageCase{"CutInTheHeader", TruncatedAt<sizeof(Header) - 1>, false},
        DamageCase{"CutAfterTheHeader", TruncatedAt<sizeof(Header)>, false},
        DamageCase{"CutInTheProgramHeaders", TruncatedAt<sizeof(Header) + 70>, false},
        DamageCase{"CutOneByteShortOfTheProgramHeaders", TruncatedAt<ProgramHeadersEnd - 1>, false},
        DamageCase{"CutInTheFirstSegment", TruncatedAt<0x100>, false},
        DamageCase{"CutOneByteShortOfTheLastSegment", TruncatedAt<LoadEnd - 1>, false},
        DamageCase{"BadMagic",
                   [](Bytes image) {
                       // Byte 0 and the length stay the same; only the letters after it change, so
                       // only the magic test can reject this file.
                       image[1] = 'F';
                       image[2] = 'L';
                       image[3] = 'E';
                       return image;
                   },
                   false},
        DamageCase{"OtherClass",
                   [](Bytes image) {
                       image[EI_CLASS] = sizeof(void*) == 8 ? ELFCLASS32 : ELFCLASS64;
                       return image;
                   },
                   false},
        DamageCase{"OtherByteOrder",
                   [](Bytes image) {
                       // Big-endian is not this machine's order, whatever the fields read.
                       image[EI_DATA] = ELFDATA2MSB;
                       return image;
                   },
                   false},
        DamageCase{"OtherProgramHeaderSize",
                   [](Bytes image) {
                       Header header = HeaderOf(image);
                       // Eight bytes short of this machine's entry size, so the entries could not
                       // be read as native program headers.
                       header.e_phentsize = sizeof(ProgramHeader) - 8;
                       SetHeader(image, header);
                       return image;
                   },
                   false},
        DamageCase{"NoProgramHeaders",
                   [](Bytes image) {
                       Header header = HeaderOf(image);
                       // A file with no segments is refused, though everything else is intact.
                       header.e_phnum = 0;
                       SetHeader(image, header);
                       return image;
                   },
                   false},
        DamageCase{"ProgramHeadersRunningPastTheEnd",
                   [](Bytes image) {
                       Header header = HeaderOf(image);
                       // Room for only two of the three entries: on a 64-bit build, 0x380 - 112 =
                       // 784, and three entries would end at 952, past the file's 896 bytes.
                       header.e_phoff = ImageSize - 2 * sizeof(ProgramHeader);
                       SetHeader(image, header);
                       return image;
                   },
                   false},
        DamageCase{"ProgramHeadersBeyondTheEnd",
                   [](Bytes image) {
                       Header header = HeaderOf(image);
                       header.e_phoff = 0x10000;
                       SetHeader(image, header);
                       return image;
                   },
                   false},
        DamageCase{"ProgramHeaderOffsetThatWrapsAround",
                   [](Bytes image) {
                       Header header = HeaderOf(image);
                       // Adding the 168 bytes of three entries (64-bit) to this offset wraps past
                       // zero to 151, an end that lies inside the file.
                       header.e_phoff = ~decltype(header.e_phoff){0} - 16;
                       SetHeader(image, header);
                       return image;
                   },
                   false},
        DamageCase{"ASegmentRunningPastTheEnd",
                   [](Bytes image) {
                       ProgramHeader segment = SegmentOf(image, 2);
                       // The segment now ends at 0x381, one byte past the file.
                       segment.p_filesz = ImageSize - segment.p_offset + 1;
                       SetSegment(image, 2, segment);
                       return image;
                   },
                   false},
        DamageCase{"ASegmentBeyondTheEnd",
                   [](Bytes image) {
                       ProgramHeader segment = SegmentOf(image, 2);
                       // The offset lies past the whole 0x380-byte file.
                       segment.p_offset = 0x1000;
                       SetSegment(image, 2, segment);
                       return image;
                   },
                   false},
        DamageCase{"ASegmentSizeThatWrapsAround",
                   [](Bytes image) {
                       ProgramHeader segment = SegmentOf(image, 0);
                       segment.p_offset = 0x100;
                       // The offset plus this size wraps around to 0x7F, an end below the
                       // segment's own start.
                       segment.p_filesz = ~decltype(segment.p_filesz){0} - 0x80;
                       SetSegment(image, 0, segment);
                       return image;
                   },
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ElfFileCheck, NoFileAndAFolderAreNotLoadable) {
    // Neither a missing path nor a directory is a loadable file.
    EXPECT_FALSE(ElfSegmentsLieInsideFile((folder / "missing.so").c_str()));
    EXPECT_FALSE(ElfSegmentsLieInsideFile(folder.c_str()));
}

// A FIFO in the library's place once made the look wait for a writer for ever (open blocks on a
// FIFO): the echo test hung. Anything but a regular file is no library, and is refused at once.
TEST_F(ElfFileCheck, SpecialFilesInTheLibrarysPlaceAreRefusedWithoutWaiting) {
    const std::string fifo = (folder / "fifo.so").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string linkToFifo = (folder / "link.so").string();
    ASSERT_EQ(symlink(fifo.c_str(), linkToFifo.c_str()), 0);
    // The FIFO, a symlink to it (so the file type must be taken from where the link leads), and a
    // character device.
    for (const std::string& path : {fifo, linkToFifo, std::string("/dev/null")}) {
        // Both the check and the loader's Load run on another thread, so a blocking open shows up
        // as a time-out instead of a hung suite.
        auto looked = std::async(std::launch::async, [&] {
            return std::make_pair(ElfSegmentsLieInsideFile(path.c_str()),
                                  EchoLibraryLoaderAt(path)->Load());
        });
        if (looked.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            // A writer releases the blocked open, so that the test ends with its failure.
            const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            // The lambda holds path by reference, so it must be done before the loop moves on; the
            // writer is closed only after that.
            looked.wait();
            if (writer >= 0) close(writer);
            FAIL() << path << ": the look waited on the file";
        }
        // Each special file must be refused by the check and by the loader alike.
        const auto [loadable, module] = looked.get();
        EXPECT_FALSE(loadable) << path;
        EXPECT_EQ(module, nullptr) << path;
    }
}

// Where the loadable segments of a real ELF file end.
std::size_t LoadEndOf(const Bytes& image) {
    const Header header = HeaderOf(image);
    std::size_t end = 0;
    for (int index = 0; index < header.e_phnum; ++index) {
        // Read at this machine's entry size, so the file must be of this machine's class.
        const ProgramHeader segment = SegmentOf(image, index);
        if (segment.p_type == PT_LOAD)
            end = std::max<std::size_t>(end, segment.p_offset + segment.p_filesz);
    }
    return end;
}

// A copy of the echo library that the build made; loading it sends nothing.
TEST_F(ElfFileCheck, ACopyOfTheEchoLibraryLoadsWholeAndNotTruncated) {
    const Bytes library = Read(KELVARO_ICMP_LIBRARY);
    ASSERT_GT(library.size(), sizeof(Header));
    const std::size_t loadEnd = LoadEndOf(library);
    // The end must lie past the program headers and inside the file, so each cut below falls
    // within what the loads take from the file.
    ASSERT_GT(loadEnd, ProgramHeadersEnd);
    ASSERT_LE(loadEnd, library.size());

    const std::string whole = Write("whole.so", library);
    EXPECT_TRUE(ElfSegmentsLieInsideFile(whole.c_str()));
    const auto loader = EchoLibraryLoaderAt(whole);
    void* module = loader->Load();
    ASSERT_NE(module, nullptr);
    // IcmpSendEcho is only looked up, never called.
    EXPECT_NE(loader->FindEntry(module, "IcmpSendEcho"), nullptr);
    loader->Free(module);

    const Header header = HeaderOf(library);
    // Cuts at nothing, inside the ident bytes, one byte short of the header, inside the program
    // headers, halfway and one byte short of the load end; every one must be refused.
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{16}, sizeof(Header) - 1,
          static_cast<std::size_t>(header.e_phoff) + sizeof(ProgramHeader) + 1, loadEnd / 2,
          loadEnd - 1}) {
        const std::string cut =
            Write("cut-" + std::to_string(size) + ".so", Truncated(library, size));
        EXPECT_FALSE(ElfSegmentsLieInsideFile(cut.c_str())) << "cut at " << size;
        // Loaded, a copy cut short would fault inside dlopen; the loader leaves it alone.
        EXPECT_EQ(EchoLibraryLoaderAt(cut)->Load(), nullptr) << "cut at " << size;
    }
}

TEST_F(ElfFileCheck, ALoaderLoadsNothingByARelativePath) {
    const std::string whole = Write("whole.so", Read(KELVARO_ICMP_LIBRARY));
    std::error_code error;
    const std::filesystem::path here = std::filesystem::current_path();
    // Moving into the folder makes "./whole.so" name a valid file.
    std::filesystem::current_path(folder);
    void* module = EchoLibraryLoaderAt("./whole.so")->Load();
    // The error_code form does not throw, so a failed restore cannot skip the expectations below.
    std::filesystem::current_path(here, error);
    EXPECT_EQ(module, nullptr);
    // The same file passes the check by its full path, so the refusal comes from the relative path
    // alone.
    EXPECT_TRUE(ElfSegmentsLieInsideFile(whole.c_str()));
}

}  // namespace
}  // namespace kelvaro
