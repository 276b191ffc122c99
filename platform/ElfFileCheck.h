#pragma once

// A look at a shared library file before dlopen maps it.

namespace kelvaro {

// True when `path` names a regular file holding an ELF object of this machine's class and byte
// order whose program header table, and the file bytes of every loadable segment, lie within the
// file. dlopen maps those segments from the file: a part of one that lies past the end of a
// truncated file faults (SIGBUS) when it is touched, so a file that fails this check must not be
// loaded. Anything but a regular file (a FIFO, a device, a folder) fails it without waiting.
// Reads the file through one descriptor, opened and closed here.
bool ElfSegmentsLieInsideFile(const char* path);

}  // namespace kelvaro
