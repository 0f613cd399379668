#include "tests/peers/silent_name_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/peers/net.h"

namespace peers {

SilentNameServer::SilentNameServer() {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) internal::Die("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(53);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    internal::Die("bind 127.0.0.1:53/udp");
  }
}

SilentNameServer::~SilentNameServer() { ::close(fd_); }

std::string SilentNameServer::ResolvConf(int timeout_seconds,
                                         int attempts) const {
  return "nameserver 127.0.0.1\noptions timeout:" +
         std::to_string(timeout_seconds) +
         " attempts:" + std::to_string(attempts) + "\n";
}

}  // namespace peers
