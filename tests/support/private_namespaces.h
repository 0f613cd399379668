// Running a test again in private namespaces, for tests that must change what
// the whole process sees (its /etc/resolv.conf, the ports of its loopback
// interface) without touching the machine's.
#ifndef VELBO_TESTS_SUPPORT_PRIVATE_NAMESPACES_H_
#define VELBO_TESTS_SUPPORT_PRIVATE_NAMESPACES_H_

#include <chrono>
#include <string>
#include <string_view>

namespace test_support {

// Whether this process is the copy RunInPrivateNamespaces() started.
bool InPrivateNamespaces();

// How the copy went.
struct NamespacedRun {
  // False when no private namespaces could be made here (an unprivileged
  // container, user namespaces switched off): `output` then says why.
  bool started = false;
  // The copy's wait status, and what it wrote on standard output and error
  // (its whole test log).
  int status = 0;
  std::string output;
};

// Runs the current test alone again, in this same test binary, in a new
// mount and network namespace (inside a new user namespace that maps the
// caller to root, when the caller is not root or cannot make them
// otherwise), with InPrivateNamespaces() true. Waits at most `timeout`, then
// kills the copy. The copy starts with its loopback interface down and the
// machine's files mounted as they are: see BringLoopbackUp and BindMount.
NamespacedRun RunInPrivateNamespaces(std::chrono::seconds timeout);

// The opening of a test that runs inside private namespaces. In the copy,
// returns false: the test goes on. Outside, runs the copy, makes its outcome
// this test's (a failure when the copy failed; a skip, with the reason, when
// no namespaces could be made here or the copy skipped), passes on the lines
// of the copy's log that start with "figure: ", and returns true: the test
// returns at once. `needed_for` names what the test must have of its own
// ("an interface", "/dev/log").
bool RanCopyInPrivateNamespaces(std::chrono::seconds timeout,
                                std::string_view needed_for);

// In the copy: brings up the loopback interface of its network namespace.
// Returns "" on success, else what failed.
std::string BringLoopbackUp();

// In the copy: mounts the file `source` over the file `target`, for this
// mount namespace only. Returns "" on success, else what failed.
std::string BindMount(const std::string& source, const std::string& target);

}  // namespace test_support

#endif  // VELBO_TESTS_SUPPORT_PRIVATE_NAMESPACES_H_
