// Reading a whole file that must be small and regular: the settings file, the
// trust store's certificate files.
#ifndef BASE_FILE_H_
#define BASE_FILE_H_

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/error.h"

namespace base {

// Which file a path reaches: its device and inode, the same through every
// link to it.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;

  friend auto operator<=>(const FileId&, const FileId&) = default;
};

// Reads the whole regular file at `path` into *out, and stores its identity
// in *id when `id` is not null. Nothing waits and nothing unbounded is read:
// the file is opened without blocking and its kind and size are checked
// before a byte is read, so a FIFO no one writes to, a device such as
// /dev/zero or a directory is refused at once; a file whose size reads as 0
// (as under /proc) is read to its end, but never past `max_bytes`.
//
// Returns no error on success. On failure leaves *out and *id unchanged and
// returns an error of kind kSettings carrying the system's description of
// the failure ("No such file or directory", "Is a directory", "Permission
// denied") or "not a regular file", or of kind kTooLarge carrying "File too
// large" when the file holds more than `max_bytes` bytes. The message does
// not name the path: the caller knows it. Safe from several threads.
Error ReadWholeFile(const std::string& path, std::size_t max_bytes,
                    std::string* out, FileId* id = nullptr);

}  // namespace base

#endif  // BASE_FILE_H_
