#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "EchoLibraryPath.h"
#include "IcmpEcho.h"

namespace kelvaro {
namespace {

const InstallLayout Usr{"/usr/bin", "/usr/bin", "/usr/lib/x86_64-linux-gnu/kelvaro"};
// /bin configured, but a link to /usr/bin, as on a merged-/usr system.
const InstallLayout MergedBin{"/bin", "/usr/bin", "/usr/lib/kelvaro"};

struct PathCase {
    const char* name;
    std::string programFolder;
    InstallLayout layout;
    std::string expected;  // empty: nothing is loaded
};

void PrintTo(const PathCase& c, std::ostream* out) { *out << c.name; }

std::string Library(const std::string& folder) { return folder + "/" + IcmpLibraryFileName; }

class EchoLibraryPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(EchoLibraryPathTest, ChoosesTheLibraryForTheProgramsFolder) {
    const PathCase& c = GetParam();
    EXPECT_EQ(EchoLibraryPath(c.programFolder, c.layout), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, EchoLibraryPathTest,
    ::testing::Values(
        PathCase{"InstalledProgram", "/usr/bin", Usr, Library("/usr/lib/x86_64-linux-gnu/kelvaro")},
        PathCase{"InstalledWithTrailingSlash", "/usr/bin/", Usr,
                 Library("/usr/lib/x86_64-linux-gnu/kelvaro")},
        PathCase{"InstalledThroughTheLinkedFolder", "/usr/bin", MergedBin,
                 Library("/usr/lib/kelvaro")},
        PathCase{"InstalledInTheConfiguredSpelling", "/bin", MergedBin,
                 Library("/usr/lib/kelvaro")},
        PathCase{"BuildTree", "/home/user/kelvaro/build/bin", Usr,
                 Library("/home/user/kelvaro/build/bin")},
        // A folder that merely begins like the installed one is not it.
        PathCase{"FolderBelowTheInstalledOne", "/usr/bin/extra", Usr, Library("/usr/bin/extra")},
        PathCase{"FolderNamedLikeTheInstalledOne", "/usr/bin2", Usr, Library("/usr/bin2")},
        PathCase{"ProgramInTheRootFolder", "/", Usr, Library("")},
        PathCase{"UnknownProgramFolder", "", Usr, ""},
        PathCase{"RelativeProgramFolder", "usr/bin", Usr, ""},
        // A layout whose library folder is not absolute loads nothing rather than a relative path.
        PathCase{"RelativeLibraryFolder", "/usr/bin", InstallLayout{"/usr/bin", "", "lib/kelvaro"},
                 ""},
        // A relative configured folder matches no program.
        PathCase{"RelativeBinFolder", "/work/bin", InstallLayout{"bin", "", "/usr/lib/kelvaro"},
                 Library("/work/bin")}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

TEST(BuiltInstallLayout, IsTheLayoutThePackageInstalls) {
    const InstallLayout layout = BuiltInstallLayout();
    EXPECT_EQ(layout.binFolder, KELVARO_EXPECTED_BIN_FOLDER);
    EXPECT_EQ(layout.libraryFolder, KELVARO_EXPECTED_LIBRARY_FOLDER);
    ASSERT_FALSE(layout.libraryFolder.empty());
    EXPECT_EQ(layout.libraryFolder.front(), '/');
}

}  // namespace
}  // namespace kelvaro
