// The command line: the option -c naming the settings file, and -version.
#ifndef VELBO_COMMAND_LINE_H_
#define VELBO_COMMAND_LINE_H_

#include <string>
#include <string_view>
#include <vector>

namespace velbo {

// What parsing the command line decided.
struct CommandLine {
  // True when start-up goes on with `settings_path`; false when the process
  // is to write `output` on standard output and `diagnostics` on standard
  // error, and end with `exit_status`.
  bool proceed = true;
  // The value of the last -c, or the default path when -c was not given.
  std::string settings_path;
  // On a command-line error: the message line followed by the usage text; on
  // a help request: the usage text alone. Empty when `proceed`.
  std::string diagnostics;
  // On a version request: "velbo <version>" and a line feed. Empty
  // otherwise.
  std::string output;
  // 2 on an error or a help request, else 0.
  int exit_status = 0;
};

// Parses `args`, the arguments after the program name. Options are -c PATH,
// -c=PATH, -h/-help and -version (one or two leading hyphens; -h, -help and
// -version ignore an attached value); parsing stops silently
// at "--", at an argument shorter than two bytes and at one not starting
// with "-". `program` is the command line's first word, as given, for the
// usage text; `default_path` is the settings path when -c is absent and is
// the default the usage text shows. Never fails itself: errors and help
// requests come back as diagnostics with exit status 2, a version request as
// output with exit status 0. Safe from several
// threads.
CommandLine ParseCommandLine(std::string_view program,
                             const std::vector<std::string>& args,
                             std::string_view default_path);

// The three-line usage text, each line ending in a line feed.
std::string UsageText(std::string_view program, std::string_view default_path);

}  // namespace velbo

#endif  // VELBO_COMMAND_LINE_H_
