/*
 * Checks the parser through tables of argument lists, grouped by outcome: start-up goes on,
 * parsing stops with diagnostics and status 2, or the version is printed with status 0. Each table
 * is run through one loop that compares the result's fields with the expected ones and names the
 * failing arguments. A last test checks how the usage text shows an unusual program name and
 * default path.
 */
#include "velbo/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velbo/build_config.h"

namespace velbo {
namespace {

const char kDefault[] = "/opt/velbo/velbo.ini";
// Spelled out here instead of being built with UsageText, so that a change to the usage format
// makes the tests fail.
const std::string kUsage =
    "Usage of velbo:\n"
    "  -c string\n"
    "    \t (default \"/opt/velbo/velbo.ini\")\n";

// Brackets keep argument boundaries visible in failure messages: an empty argument shows as "[]",
// and "-c" followed by "b.ini" as "[-c][b.ini]".
std::string Join(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& a : args) out += "[" + a + "]";
  return out;
}

// The value after -c is consumed before the checks that stop parsing, so "--" and "-h" can be
// paths there, and an empty path is accepted too. When -c is repeated, the last one wins.
TEST(CommandLineTest, Accepted) {
  static const struct {
    std::vector<std::string> args;
    std::string want_path;
  } kCases[] = {
      {{}, kDefault},
      {{"-c", "b.ini"}, "b.ini"},
      {{"-c=b.ini"}, "b.ini"},
      {{"--c", "b.ini"}, "b.ini"},
      {{"--c=b.ini"}, "b.ini"},
      {{"-c", "a.ini", "-c", "b.ini"}, "b.ini"},
      {{"-c=a.ini", "--c", "b.ini"}, "b.ini"},
      {{"-c", "-h"}, "-h"},
      {{"-c", "--"}, "--"},
      {{"-c", ""}, ""},
      {{"-c="}, ""},
      {{"-c=a=b"}, "a=b"},
      {{"-c", "/etc/velbo.ini"}, "/etc/velbo.ini"},
      // Parsing ends silently at a non-option and ignores all after it.
      {{"extra", "-c", "b.ini"}, kDefault},
      {{"-c", "a.ini", "extra", "-x"}, "a.ini"},
      {{"-", "-c", "b.ini"}, kDefault},
      {{"", "-x"}, kDefault},
      {{"--", "-c", "b.ini"}, kDefault},
      {{"-c", "a.ini", "--", "-x"}, "a.ini"},
  };
  for (const auto& c : kCases) {
    CommandLine got = ParseCommandLine("velbo", c.args, kDefault);
    EXPECT_TRUE(got.proceed) << Join(c.args);
    EXPECT_EQ(c.want_path, got.settings_path) << Join(c.args);
    EXPECT_EQ("", got.diagnostics) << Join(c.args);
    EXPECT_EQ(0, got.exit_status) << Join(c.args);
  }
}

// The first argument that ends parsing decides the result: "-h -x" gives help, while "-x -h"
// reports the undefined option. Letters are not bundled, so "-cc" is one unknown name and not -c
// with a value.
TEST(CommandLineTest, Rejected) {
  static const struct {
    std::vector<std::string> args;
    std::string want_message;  // empty: usage text alone
  } kCases[] = {
      // Help, with one or two hyphens, with or without a value.
      {{"-h"}, ""},
      {{"-help"}, ""},
      {{"--h"}, ""},
      {{"--help"}, ""},
      {{"-h=1"}, ""},
      {{"--help="}, ""},
      {{"-c", "a.ini", "-h"}, ""},
      {{"-h", "-x"}, ""},
      // Undefined options, always named after a single hyphen.
      {{"-x"}, "flag provided but not defined: -x"},
      {{"--x=1"}, "flag provided but not defined: -x"},
      {{"-x="}, "flag provided but not defined: -x"},
      {{"-C", "a.ini"}, "flag provided but not defined: -C"},
      {{"-hh"}, "flag provided but not defined: -hh"},
      {{"-cc"}, "flag provided but not defined: -cc"},
      {{"-c", "a.ini", "-x"}, "flag provided but not defined: -x"},
      {{"-x", "-h"}, "flag provided but not defined: -x"},
      {{"-x=a=b"}, "flag provided but not defined: -x"},
      {{"-v"}, "flag provided but not defined: -v"},
      {{"-versions"}, "flag provided but not defined: -versions"},
      {{"-x", "-version"}, "flag provided but not defined: -x"},
      // Missing value.
      {{"-c"}, "flag needs an argument: -c"},
      {{"--c"}, "flag needs an argument: -c"},
      {{"-c=a.ini", "-c"}, "flag needs an argument: -c"},
      // Malformed: the whole argument is shown.
      {{"---c"}, "bad flag syntax: ---c"},
      {{"-=c"}, "bad flag syntax: -=c"},
      {{"--=c"}, "bad flag syntax: --=c"},
      {{"-="}, "bad flag syntax: -="},
      {{"---"}, "bad flag syntax: ---"},
  };
  for (const auto& c : kCases) {
    CommandLine got = ParseCommandLine("velbo", c.args, kDefault);
    // A help case expects the usage text alone; an error case such as "-x" expects its message, a
    // line feed and then the usage text.
    const std::string want =
        c.want_message.empty() ? kUsage : c.want_message + "\n" + kUsage;
    EXPECT_FALSE(got.proceed) << Join(c.args);
    EXPECT_EQ(want, got.diagnostics) << Join(c.args);
    EXPECT_EQ("", got.output) << Join(c.args);
    EXPECT_EQ(2, got.exit_status) << Join(c.args);
  }
}

// A version request ends parsing wherever it stands, with the version on
// standard output, nothing on standard error and status 0.
TEST(CommandLineTest, Version) {
  // With "-version -h" the version request comes first, so the status is 0 and no usage text
  // appears.
  static const std::vector<std::string> kCases[] = {
      {"-version"},       {"--version"},
      {"-version=1"},     {"-c", "a.ini", "--version"},
      {"-version", "-x"}, {"-version", "-h"},
  };
  for (const auto& args : kCases) {
    CommandLine got = ParseCommandLine("velbo", args, kDefault);
    EXPECT_FALSE(got.proceed) << Join(args);
    EXPECT_EQ(std::string("velbo ") + kVersion + "\n", got.output)
        << Join(args);
    EXPECT_EQ("", got.diagnostics) << Join(args);
    EXPECT_EQ(0, got.exit_status) << Join(args);
  }
  // The comparisons in the loop would also hold for an empty version, so this rules that out.
  EXPECT_NE("", std::string(kVersion));
}

TEST(CommandLineTest, UsageShowsProgramAndQuotedDefault) {
  CommandLine got = ParseCommandLine("./bin/velbo x", {"-h"},
                                     "/srv/my \"dir\"\t\xe2\x80\x8b/velbo.ini");
  EXPECT_EQ(
      "Usage of ./bin/velbo x:\n"
      "  -c string\n"
      "    \t (default \"/srv/my \\\"dir\\\"\\t\\u200b/velbo.ini\")\n",
      got.diagnostics);
}

}  // namespace
}  // namespace velbo
