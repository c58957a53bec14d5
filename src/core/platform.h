#pragma once
// The thin layer between Velbrin and the operating system: opening files for reading,
// the process's current directory, and the codes of I/O errors.

#include <cstdint>
#include <string>
#include <vector>

namespace velbrin::platform {

// The whole content of a regular file, opened for reading only while no other process holds it
// open for writing. Fails with EFOpenError "Cannot open file <shownName>" when the file is
// missing, unreadable, not a regular file or open for writing elsewhere; with EStreamError when
// there is no memory for its bytes; with EReadError when reading fails part-way.
std::vector<uint8_t> ReadFileDenyWrite(const std::string& path, const std::string& shownName);

// True when path names an existing entry that is not a directory and whose last-write time, in
// local time, falls in the years 1980 to 2107 (what an MS-DOS date and time can hold).
bool FileExistsWithDosTime(const std::string& path);

// The first two bytes of a file as a little-endian word. Opens with read access only and shares
// the file freely. Raises EInOutError: the open's reason, or code 100 when fewer than 2 bytes
// can be read.
uint16_t ReadHeaderWord(const std::string& path);

// True when path names a regular file (after following symbolic links).
bool IsRegularFile(const std::string& path);
// True when path names a directory (after following symbolic links).
bool IsDirectory(const std::string& path);

// The process's current directory, as the system reports it ("/" at the root, no trailing "/"
// otherwise). Raises EInOutError when it cannot be read (it was deleted, for instance).
std::string CurrentDirectory();
// Changes the process's current directory. Raises EInOutError with the mapped code on refusal.
void SetCurrentDirectory(const std::string& path);

// The I/O error code that stands for a reason Linux gives (errno): 2 for a missing entry, 3 for a
// bad name, 4 for too many open files, 5 for a refused access, 101 for a full disk, and the
// errno itself otherwise.
int InOutCodeFromErrno(int err);

}  // namespace velbrin::platform
