// Writing a whole buffer to a file descriptor.
#ifndef BASE_WRITE_ALL_H_
#define BASE_WRITE_ALL_H_

#include <string_view>

namespace base {

// Writes all of `text` to the file descriptor `fd`, retrying short and
// interrupted writes and giving up silently on any other error. Safe from
// several threads; concurrent calls on one descriptor may interleave.
void WriteAll(int fd, std::string_view text);

}  // namespace base

#endif  // BASE_WRITE_ALL_H_
