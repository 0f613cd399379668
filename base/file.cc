#include "base/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

namespace base {
namespace {

// The failure of a system call, described as the system describes errno.
Error SystemError(ErrorKind kind, int err) {
  return Error::Failure(kind, std::system_category().message(err));
}

// Closes the descriptor it holds when it goes out of scope.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  const int fd_;
};

// Reads `fd` to its end into *out; fails once more than `max_bytes` arrived.
Error ReadToEnd(int fd, std::size_t max_bytes, std::string* out) {
  char chunk[16 * 1024];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n > 0) {
      if (static_cast<std::size_t>(n) > max_bytes - out->size()) {
        return SystemError(ErrorKind::kTooLarge, EFBIG);
      }
      out->append(chunk, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return Error();
    } else if (errno != EINTR) {
      return SystemError(ErrorKind::kSettings, errno);
    }
  }
}

}  // namespace

Error ReadWholeFile(const std::string& path, std::size_t max_bytes,
                    std::string* out, FileId* id) {
  // O_NONBLOCK: opening a FIFO would otherwise wait for a writer. Reads of a
  // regular file are not affected by it.
  int raw_fd;
  do {
    raw_fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (raw_fd < 0 && errno == EINTR);
  if (raw_fd < 0) return SystemError(ErrorKind::kSettings, errno);
  const FileDescriptor fd(raw_fd);

  struct stat st;
  if (fstat(fd.get(), &st) != 0) {
    return SystemError(ErrorKind::kSettings, errno);
  }
  if (S_ISDIR(st.st_mode)) return SystemError(ErrorKind::kSettings, EISDIR);
  if (!S_ISREG(st.st_mode)) {
    return Error::Failure(ErrorKind::kSettings, "not a regular file");
  }
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    return SystemError(ErrorKind::kTooLarge, EFBIG);
  }

  // Sized once from fstat: a text grown by doubling would briefly take up to
  // three times its size. The size may have changed since, so the read goes
  // on to the end, within the bound.
  std::string text;
  text.reserve(static_cast<std::size_t>(st.st_size));
  if (Error error = ReadToEnd(fd.get(), max_bytes, &text); !error.ok()) {
    return error;
  }
  *out = std::move(text);
  if (id != nullptr) {
    *id = {static_cast<std::uint64_t>(st.st_dev),
           static_cast<std::uint64_t>(st.st_ino)};
  }
  return Error();
}

}  // namespace base
