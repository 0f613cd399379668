// Where tests, benches and soak runs make their temporary files: under $TMPDIR
// when it is set, as every other tool on the machine does, else under /tmp.
// Needs no test framework, so the benches and the soak harness use it too.
#ifndef VELBO_TESTS_SUPPORT_TEMP_PATH_H_
#define VELBO_TESTS_SUPPORT_TEMP_PATH_H_

#include <stdlib.h>

#include <string>
#include <string_view>

namespace test_support {

// $TMPDIR when set and not empty, otherwise "/tmp".
inline std::string TempRoot() {
  const char* dir = ::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

// Makes a new directory, readable only by its owner, under TempRoot(), named
// `prefix` followed by six random characters. Returns its path, or an empty
// string (errno set) when it cannot be made.
inline std::string MakeTempDir(std::string_view prefix) {
  std::string path = TempRoot();
  if (!path.ends_with('/')) path += '/';
  path.append(prefix).append("XXXXXX");
  if (::mkdtemp(path.data()) == nullptr) return "";
  return path;
}

}  // namespace test_support

#endif  // VELBO_TESTS_SUPPORT_TEMP_PATH_H_
