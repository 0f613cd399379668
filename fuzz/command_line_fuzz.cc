// The command line on any argument list (the input's pieces between NUL
// bytes; the first piece is the program name). Properties: the result is
// "go on" with no diagnostics, "stop with status 0" with the version line
// alone (-version), or "stop with status 2" with the usage text at the end
// of the diagnostics; the settings path is the default or the value of a -c
// among the arguments.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "velbo/command_line.h"

namespace {

constexpr std::string_view kDefaultPath = "/opt/velbo/velbo.ini";

// True when `path` could have come from a -c among `args`: an argument as a
// whole (the value after "-c") or the text after the first "=" of one.
bool FromArgs(const std::string& path, const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg == path) return true;
    std::size_t eq = arg.find('=');
    if (eq != std::string::npos && arg.substr(eq + 1) == path) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  std::vector<std::string> args =
      velbo::fuzz::SplitAtNul(velbo::fuzz::AsText(data, size));
  const std::string program = args.front();
  args.erase(args.begin());

  const velbo::CommandLine result =
      velbo::ParseCommandLine(program, args, kDefaultPath);
  if (result.proceed) {
    FUZZ_CHECK(result.exit_status == 0);
    FUZZ_CHECK(result.diagnostics.empty() && result.output.empty());
    FUZZ_CHECK(result.settings_path == kDefaultPath ||
               FromArgs(result.settings_path, args));
  } else if (result.exit_status == 0) {
    // -version: one line on standard output, nothing on standard error.
    FUZZ_CHECK(result.diagnostics.empty());
    FUZZ_CHECK(result.output.starts_with("velbo ") &&
               result.output.ends_with("\n") &&
               result.output.find('\n') == result.output.size() - 1);
  } else {
    FUZZ_CHECK(result.exit_status == 2);
    FUZZ_CHECK(result.output.empty());
    const std::string usage = velbo::UsageText(program, kDefaultPath);
    FUZZ_CHECK(result.diagnostics.ends_with(usage));
    // The message, if any, is one line ahead of the usage text.
    std::string_view message(result.diagnostics);
    message.remove_suffix(usage.size());
    if (!message.empty()) {
      FUZZ_CHECK(message.back() == '\n');
      FUZZ_CHECK(message.starts_with("bad flag syntax: ") ||
                 message.starts_with("flag needs an argument: -") ||
                 message.starts_with("flag provided but not defined: -"));
    }
  }
  // Parsing is a pure function of its inputs.
  const velbo::CommandLine again =
      velbo::ParseCommandLine(program, args, kDefaultPath);
  FUZZ_CHECK(again.proceed == result.proceed &&
             again.settings_path == result.settings_path &&
             again.diagnostics == result.diagnostics &&
             again.output == result.output);
  return 0;
}
