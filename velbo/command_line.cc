/*
 * Turns the program's arguments into one result by a single left-to-right walk. Each option is
 * split into a name and an optional attached value; a path option updates the result and the walk
 * goes on, while an error, a help request or a version request returns at once, so later arguments
 * are not looked at.
 */
#include "velbo/command_line.h"

#include "base/quote.h"
#include "velbo/build_config.h"

namespace velbo {
namespace {

// An empty message marks a help request, which leaves the usage text alone in the diagnostics.
CommandLine Fail(std::string message, std::string_view program,
                 std::string_view default_path) {
  CommandLine result;
  result.proceed = false;
  result.exit_status = 2;
  if (!message.empty()) result.diagnostics = message + "\n";
  result.diagnostics += UsageText(program, default_path);
  return result;
}

}  // namespace

std::string UsageText(std::string_view program, std::string_view default_path) {
  return "Usage of " + std::string(program) +
         ":\n  -c string\n    \t (default " + base::Quote(default_path) + ")\n";
}

CommandLine ParseCommandLine(std::string_view program,
                             const std::vector<std::string>& args,
                             std::string_view default_path) {
  CommandLine result;
  result.settings_path = std::string(default_path);
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg.front() != '-') break;
    if (arg == "--") break;

    std::string_view text = arg;
    text.remove_prefix(arg.starts_with("--") ? 2 : 1);
    if (text.empty() || text.front() == '-' || text.front() == '=') {
      return Fail("bad flag syntax: " + arg, program, default_path);
    }

    std::string_view name = text;
    std::string_view value;
    bool has_value = false;
    // The first equals sign splits the text, so "c=a=b" gives the name "c" and the value "a=b". An
    // attached empty value still counts as given, which is why has_value is kept apart from value.
    if (size_t eq = text.find('=', 1); eq != std::string_view::npos) {
      name = text.substr(0, eq);
      value = text.substr(eq + 1);
      has_value = true;
    }

    if (name == "c") {
      if (!has_value) {
        if (i + 1 == args.size()) {
          return Fail("flag needs an argument: -" + std::string(name), program,
                      default_path);
        }
        // The next argument is taken whatever it looks like, so "-c -h" sets the path to "-h";
        // advancing i keeps it from being parsed as an option.
        value = args[++i];
      }
      result.settings_path = std::string(value);
    } else if (name == "version") {
      // A fresh result drops any path an earlier -c had stored.
      CommandLine version;
      version.proceed = false;
      version.output = std::string("velbo ") + kVersion + "\n";
      return version;
    } else if (name == "h" || name == "help") {
      return Fail("", program, default_path);
    } else {
      return Fail("flag provided but not defined: -" + std::string(name),
                  program, default_path);
    }
  }
  return result;
}

}  // namespace velbo
