// A temporary directory for one test, removed with everything in it when the
// object goes out of scope.
#ifndef VELBO_TESTS_SUPPORT_TEMP_DIR_H_
#define VELBO_TESTS_SUPPORT_TEMP_DIR_H_

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "tests/support/temp_path.h"

namespace test_support {

// Made under $TMPDIR (else /tmp). When it cannot be made the test fails, and
// path() names a directory that does not exist, so that files the test goes
// on to write fail too instead of landing in the working directory.
class TempDir {
 public:
  TempDir() : path_(MakeTempDir("velbo_test_")) {
    if (path_.empty()) {
      ADD_FAILURE() << "cannot make a directory in " << TempRoot() << ": "
                    << std::strerror(errno);
      path_ = TempRoot() + "/velbo_test_not_made";
    } else {
      made_ = true;
    }
  }
  ~TempDir() {
    std::error_code ec;
    if (made_) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }

  // Writes `content` to the file `name` (a relative path; missing parent
  // directories are made) and returns its path.
  std::string Write(const std::string& name, const std::string& content) {
    std::string file = path_ + "/" + name;
    if (!made_) {
      ADD_FAILURE() << "cannot write " << file << ": no directory";
      return file;
    }
    std::error_code ec;
    std::filesystem::create_directories(
        std::filesystem::path(file).parent_path(), ec);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
    out.close();
    if (!out) ADD_FAILURE() << "cannot write " << file;
    return file;
  }

 private:
  std::string path_;
  bool made_ = false;
};

}  // namespace test_support

#endif  // VELBO_TESTS_SUPPORT_TEMP_DIR_H_
