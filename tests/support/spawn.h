// Starting a child process the way a shell would, for tests that run the real
// executable.
#ifndef VELBO_TESTS_SUPPORT_SPAWN_H_
#define VELBO_TESTS_SUPPORT_SPAWN_H_

#include <spawn.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace test_support {

// Starts `argv[0]` with `argv` and the environment `envp` (NAME=value
// entries), applying `actions` (may be null), with SIGPIPE, SIGTERM and SIGINT
// at their default actions and no signal blocked, as a shell leaves them even
// when the test process ignores or blocks some. Returns the child's pid, or
// -1 after reporting a test failure.
pid_t Spawn(const std::vector<std::string>& argv,
            const std::vector<std::string>& envp,
            const posix_spawn_file_actions_t* actions);

// The current process environment as NAME=value entries.
std::vector<std::string> CurrentEnvironment();

}  // namespace test_support

#endif  // VELBO_TESTS_SUPPORT_SPAWN_H_
