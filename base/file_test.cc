#include "base/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include "tests/support/temp_dir.h"

namespace base {
namespace {

std::string SystemText(int err) { return std::system_category().message(err); }

// Only a regular file within the bound is read, and nothing waits: a FIFO
// no one writes to, an endless device or a directory is refused at once, and
// a refused file leaves the caller's text as it was.
TEST(ReadWholeFileTest, RefusesWhatIsNotASmallRegularFile) {
  test_support::TempDir dir;
  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  const std::string ten = dir.Write("ten", "0123456789");
  static const Error kNotRegular =
      Error::Failure(ErrorKind::kSettings, "not a regular file");
  const Error too_large =
      Error::Failure(ErrorKind::kTooLarge, SystemText(EFBIG));
  const struct {
    std::string path;
    std::size_t max_bytes;
    Error want;
  } kCases[] = {
      {fifo, 1024, kNotRegular},
      {"/dev/zero", 1024, kNotRegular},
      {"/dev/null", 1024, kNotRegular},
      {dir.path(), 1024,
       Error::Failure(ErrorKind::kSettings, SystemText(EISDIR))},
      {dir.path() + "/missing", 1024,
       Error::Failure(ErrorKind::kSettings, SystemText(ENOENT))},
      {"", 1024, Error::Failure(ErrorKind::kSettings, SystemText(ENOENT))},
      {ten + "/below", 1024,
       Error::Failure(ErrorKind::kSettings, SystemText(ENOTDIR))},
      {ten, 9, too_large},
      {ten, 0, too_large},
      // Its size reads as 0; it is refused once more than the bound arrived.
      {"/proc/self/status", 16, too_large},
  };
  for (const auto& c : kCases) {
    std::string text = "before";
    FileId id{7, 7};
    const Error got = ReadWholeFile(c.path, c.max_bytes, &text, &id);
    EXPECT_EQ(c.want, got) << c.path << ": " << ErrorKindName(got.kind()) << " "
                           << got.message();
    EXPECT_EQ("before", text) << c.path;
    EXPECT_EQ((FileId{7, 7}), id) << c.path;
  }
}

TEST(ReadWholeFileTest, ReadsAWholeFileWithinTheBound) {
  test_support::TempDir dir;
  std::string big(100000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) {
    big[i] = static_cast<char>(i * 7919 % 251);
  }
  const std::string path = dir.Write("big", big);
  std::string text = "before";
  ASSERT_TRUE(ReadWholeFile(path, big.size(), &text).ok());
  EXPECT_TRUE(text == big) << text.size();

  const std::string empty = dir.Write("empty", "");
  ASSERT_TRUE(ReadWholeFile(empty, 0, &text).ok());
  EXPECT_EQ("", text);

  // A file whose size reads as 0 is read to its end.
  ASSERT_TRUE(ReadWholeFile("/proc/self/status", 1 << 20, &text).ok());
  EXPECT_NE(std::string::npos, text.find("Pid:")) << text;
}

// Every link to a file reaches the same identity, so a caller can tell a file
// it has read already.
TEST(ReadWholeFileTest, IdentityIsTheFilesNotThePaths) {
  test_support::TempDir dir;
  const std::string a = dir.Write("a", "x");
  const std::string b = dir.Write("b", "x");
  const std::string link = dir.path() + "/link";
  std::filesystem::create_symlink(a, link);
  std::string text;
  FileId id_a, id_b, id_link;
  ASSERT_TRUE(ReadWholeFile(a, 10, &text, &id_a).ok());
  ASSERT_TRUE(ReadWholeFile(b, 10, &text, &id_b).ok());
  ASSERT_TRUE(ReadWholeFile(link, 10, &text, &id_link).ok());
  EXPECT_EQ(id_a, id_link);
  EXPECT_NE(id_a, id_b);
}

}  // namespace
}  // namespace base
