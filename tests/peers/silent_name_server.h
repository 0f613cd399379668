// A name server that never answers, for tests of what a stuck name lookup
// does to the exchanges around it.
#ifndef VELBO_TESTS_PEERS_SILENT_NAME_SERVER_H_
#define VELBO_TESTS_PEERS_SILENT_NAME_SERVER_H_

#include <string>

namespace peers {

// Holds UDP port 53 (where a resolv.conf "nameserver" line sends queries) on
// 127.0.0.1 from construction until destruction and never reads it: queries sit
// in the socket's buffer unanswered, so a resolver waits for its full time-out
// instead of getting "port unreachable" at once. Port 53 needs root, or a
// network namespace of one's own (see tests/support/private_namespaces.h).
//
// Setup failures abort the test process with a message.
class SilentNameServer {
 public:
  SilentNameServer();
  ~SilentNameServer();
  SilentNameServer(const SilentNameServer&) = delete;
  SilentNameServer& operator=(const SilentNameServer&) = delete;

  // resolv.conf text sending every query here, with the resolver's own
  // time-out per attempt (seconds) and number of attempts.
  std::string ResolvConf(int timeout_seconds, int attempts) const;

 private:
  int fd_ = -1;
};

}  // namespace peers

#endif  // VELBO_TESTS_PEERS_SILENT_NAME_SERVER_H_
