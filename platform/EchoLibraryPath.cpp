#include "EchoLibraryPath.h"

#include <climits>
#include <cstdlib>

#include "IcmpEcho.h"

namespace kelvaro {
namespace {

bool IsAbsolute(const std::string& path) { return !path.empty() && path.front() == '/'; }

std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string Canonical(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

}  // namespace

InstallLayout BuiltInstallLayout() {
    // Both come from the build configuration and nothing at run time changes them: a path taken
    // from the environment would let another user choose the code that gets loaded.
    const std::string binFolder = KELVARO_INSTALL_BIN_FOLDER;
    return {binFolder, Canonical(binFolder), KELVARO_INSTALL_LIBRARY_FOLDER};
}

std::string EchoLibraryPath(const std::string& programFolder, const InstallLayout& layout) {
    if (!IsAbsolute(programFolder)) return {};
    const std::string folder = WithoutTrailingSlashes(programFolder);
    // /bin may be a link to /usr/bin, so the configured folder counts in both spellings.
    const bool installed =
        (IsAbsolute(layout.binFolder) && folder == WithoutTrailingSlashes(layout.binFolder)) ||
        (IsAbsolute(layout.canonicalBinFolder) &&
         folder == WithoutTrailingSlashes(layout.canonicalBinFolder));
    const std::string base =
        installed ? (IsAbsolute(layout.libraryFolder) ? layout.libraryFolder : std::string())
                  : folder;
    if (base.empty()) return {};
    const std::string trimmed = WithoutTrailingSlashes(base);
    return (trimmed == "/" ? std::string() : trimmed) + "/" + IcmpLibraryFileName;
}

}  // namespace kelvaro
