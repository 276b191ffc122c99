#pragma once

#include <string>

namespace kelvaro {

// Where an installed program and its echo library live, both absolute and fixed when the program
// is built.
struct InstallLayout {
    std::string binFolder;           // the folder of the installed programs, as configured
    std::string canonicalBinFolder;  // the same with its symbolic links resolved, or empty
    std::string libraryFolder;       // the package's private library folder
};

// The layout this build installs into.
InstallLayout BuiltInstallLayout();

// The echo library for a program whose own folder (symbolic links resolved) is `programFolder`:
// an installed program takes the library from the layout's private folder, any other program from
// beside itself, as in the build tree. Empty, which loads nothing, when a folder is not absolute.
std::string EchoLibraryPath(const std::string& programFolder, const InstallLayout& layout);

}  // namespace kelvaro
