#pragma once
// Takes files out of a downloaded ZIP archive.
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "tools/fileops.h"

// The text after the last "/" or "\" of an archive entry's name.
std::string lastElement(const std::string& entryName);

// One file taken out of an archive, complete and with its execute bits, waiting as
// `dir`/name + ".tmp" to be renamed into place.
struct stagedFile {
  std::string name;
  std::string sha256;  // of the bytes written, lowercase hexadecimal
};

// Walks the archive's entries in central-directory order and writes every entry whose last path
// element equals one of `names` (byte for byte) to `dir` under that element alone plus ".tmp",
// so no folder of the archive, and no ".." in a name, ever reaches the file system, and nothing
// half-written ever stands where a tool is looked for. Entries sharing a last element overwrite
// each other in turn. A failure to open, create or copy one entry (a CRC-32 mismatch included)
// goes to `log`, its ".tmp" file is removed and the walk goes on.
// Returns the files staged completely, in the order first seen; the error is the archive's own:
// it could not be opened at all.
result<std::vector<stagedFile>> unpackTools(const std::string& zipPath, const std::string& dir,
                                            const std::vector<std::string>& names,
                                            const std::function<void(const std::string&)>& log,
                                            fileOps& files = realFiles());

// Unpacks the whole archive into the folder `dir`, keeping its folders: a program that comes with
// the files it loads (a program beside its `_internal` folder). An entry whose name could reach
// outside `dir` (absolute, a drive, "..", a backslash) refuses the whole archive. Files are written
// through to the disk; entries marked executable in the archive, and `program`, get execute bits.
// On any failure the error says what failed and `dir` may hold part of the archive: the caller
// throws the folder away.
error unpackAll(const std::string& zipPath, const std::string& dir, const std::string& program,
                fileOps& files = realFiles());
