#pragma once

// The snapshots this user keeps in the state folder, for the commands that take values from
// them.

#include <optional>
#include <string>
#include <vector>

#include "Snapshot.h"

namespace kelvaro::cli {

struct KeptSnapshot {
    std::string name;  // the name, or the path of a file named outside the folder
    Snapshot snapshot;
};

// Every readable snapshot of the folder, oldest first; one that cannot be read is passed over.
std::vector<KeptSnapshot> KeptSnapshots();

// The snapshot named `name` (one of the folder's, or else a file's path); raises Failure with
// the line at fault when it cannot be read or is no snapshot.
KeptSnapshot ReadKeptSnapshot(const std::string& name);

}  // namespace kelvaro::cli
