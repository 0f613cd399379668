#include "tests/peers/proxy_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>

#include "tests/peers/net.h"

namespace peers {
namespace {

using internal::EqualsIgnoreCase;

// "Host:Port" with the host in lower case and the port explicit; nullopt
// when `authority` has no usable port and there is no default.
std::optional<std::string> Normalize(std::string_view authority,
                                     std::optional<int> default_port) {
  std::string_view host = authority;
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
    }
  } else {
    std::size_t colon = authority.rfind(':');
    if (colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
    }
  }
  if (host.empty()) return std::nullopt;
  std::string port_text;
  if (port.empty()) {
    if (!default_port) return std::nullopt;
    port_text = std::to_string(*default_port);
  } else {
    for (char c : port) {
      if (c < '0' || c > '9') return std::nullopt;
    }
    port_text = std::string(port);
  }
  return internal::ToLower(host) + ":" + port_text;
}

const char kBadGateway[] =
    "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
const char kBadGatewayClose[] =
    "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n"
    "Connection: close\r\n\r\n";
const char kBadRequest[] =
    "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n"
    "Connection: close\r\n\r\n";

bool HasToken(const Headers& headers, std::string_view name,
              std::string_view token) {
  for (const Header& h : headers) {
    if (EqualsIgnoreCase(h.name, name) &&
        internal::ToLower(h.value).find(token) != std::string::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace

struct ProxyServer::Rep {
  internal::ServerCore core;
  mutable std::mutex mu;
  std::map<std::string, std::uint16_t> routes;
  std::map<std::string, std::size_t> counts;
  std::atomic<std::size_t> tunnels{0};
  std::atomic<std::size_t> forwarded{0};
  std::atomic<std::size_t> refused{0};

  // The local port for a normalized authority, counting the attempt.
  std::optional<std::uint16_t> Resolve(const std::string& authority);
  // A tracked connection to the local port, or -1.
  int Connect(std::uint16_t port);
  void Serve(int fd);
  // Relays bytes both ways until both directions have ended.
  void Tunnel(int client_fd, int peer_fd, std::string pending);
  // Copies one reply from the peer to the client. Returns false when the
  // client connection must end after it (`abort` tells whether with a
  // reset, because the peer's reply broke off).
  bool RelayReply(internal::Reader& peer, internal::Stream& client,
                  const std::string& method, bool* peer_reusable, bool* abort);
};

std::optional<std::uint16_t> ProxyServer::Rep::Resolve(
    const std::string& authority) {
  std::lock_guard<std::mutex> lock(mu);
  ++counts[authority];
  auto it = routes.find(authority);
  if (it != routes.end()) return it->second;
  std::size_t colon = authority.rfind(':');
  std::string host = authority.substr(0, colon);
  if (host == "127.0.0.1" || host == "localhost") {
    long port = std::strtol(authority.c_str() + colon + 1, nullptr, 10);
    if (port > 0 && port < 65536) return static_cast<std::uint16_t>(port);
  }
  return std::nullopt;
}

int ProxyServer::Rep::Connect(std::uint16_t port) {
  int fd = internal::ConnectLoopback(port);
  if (fd < 0) return -1;
  if (!core.Track(fd)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void ProxyServer::Rep::Tunnel(int client_fd, int peer_fd, std::string pending) {
  if (!pending.empty() && !internal::PlainStream(peer_fd).Write(pending)) {
    return;
  }
  pollfd fds[2] = {{client_fd, POLLIN, 0}, {peer_fd, POLLIN, 0}};
  bool open[2] = {true, true};
  char buf[16 * 1024];
  while (open[0] || open[1]) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (!open[i] || fds[i].revents == 0) continue;
      ssize_t got = ::recv(fds[i].fd, buf, sizeof buf, 0);
      if (got < 0) return;  // a reset ends the whole tunnel
      if (got == 0) {
        open[i] = false;
        fds[i].fd = -1;
        ::shutdown(i == 0 ? peer_fd : client_fd, SHUT_WR);
        continue;
      }
      if (!internal::PlainStream(i == 0 ? peer_fd : client_fd)
               .Write(std::string_view(buf, static_cast<std::size_t>(got)))) {
        return;
      }
    }
    if (core.stopping()) return;
  }
}

bool ProxyServer::Rep::RelayReply(internal::Reader& peer,
                                  internal::Stream& client,
                                  const std::string& method,
                                  bool* peer_reusable, bool* abort) {
  *peer_reusable = false;
  *abort = false;
  std::string head_text;
  internal::Head head;
  if (!peer.ReadHead(&head_text) || !internal::ParseHead(head_text, &head)) {
    client.Write(kBadGatewayClose);
    return false;
  }
  if (!client.Write(head_text + "\r\n\r\n")) return false;
  int status = std::atoi(head.second.c_str());
  bool peer_closes = HasToken(head.headers, "Connection", "close");
  if (method == "HEAD" || status == 204 || status == 304 ||
      (status >= 100 && status < 200)) {
    *peer_reusable = !peer_closes;
    return true;
  }
  char buf[16 * 1024];
  if (HasToken(head.headers, "Transfer-Encoding", "chunked")) {
    // Chunk framing is passed on unchanged, line by line.
    for (;;) {
      std::string line;
      if (!peer.ReadLine(&line)) {
        *abort = true;
        return false;
      }
      if (!client.Write(line + "\r\n")) return false;
      std::size_t size = std::strtoull(line.c_str(), nullptr, 16);
      if (size == 0) break;
      std::string data;
      if (!peer.ReadExact(size + 2, &data)) {
        *abort = true;
        return false;
      }
      if (!client.Write(data)) return false;
    }
    for (;;) {
      std::string line;
      if (!peer.ReadLine(&line)) {
        *abort = true;
        return false;
      }
      if (!client.Write(line + "\r\n")) return false;
      if (line.empty()) break;
    }
    *peer_reusable = !peer_closes;
    return true;
  }
  std::optional<std::string> length =
      FindHeader(head.headers, "Content-Length");
  if (!length) {
    // Delimited by the end of the connection: pass it on the same way.
    for (;;) {
      long got = peer.ReadSome(buf, sizeof buf);
      if (got < 0) *abort = true;
      if (got <= 0) return false;
      if (!client.Write(std::string_view(buf, static_cast<std::size_t>(got)))) {
        return false;
      }
    }
  }
  std::size_t left = std::strtoull(length->c_str(), nullptr, 10);
  while (left > 0) {
    long got = peer.ReadSome(buf, std::min(left, sizeof buf));
    if (got <= 0) {
      *abort = true;
      return false;
    }
    if (!client.Write(std::string_view(buf, static_cast<std::size_t>(got)))) {
      return false;
    }
    left -= static_cast<std::size_t>(got);
  }
  *peer_reusable = !peer_closes;
  return !peer_closes;
}

void ProxyServer::Rep::Serve(int fd) {
  internal::PlainStream client(fd);
  internal::Reader reader(client);
  // The connection to the peer of the last forwarded request, kept for the
  // next request to the same authority.
  int peer_fd = -1;
  std::string peer_authority;
  std::optional<internal::PlainStream> peer_stream;
  std::optional<internal::Reader> peer_reader;
  auto drop_peer = [&] {
    peer_reader.reset();
    peer_stream.reset();
    if (peer_fd >= 0) core.Close(peer_fd);
    peer_fd = -1;
    peer_authority.clear();
  };

  for (;;) {
    std::string head_text;
    if (!reader.ReadHead(&head_text)) break;
    internal::Head head;
    if (!internal::ParseHead(head_text, &head)) {
      client.Write(kBadRequest);
      break;
    }
    if (head.first == "CONNECT") {
      std::optional<std::string> authority = Normalize(head.second, {});
      std::optional<std::uint16_t> port;
      if (authority) port = Resolve(*authority);
      int tunnel_fd = port ? Connect(*port) : -1;
      if (tunnel_fd < 0) {
        refused.fetch_add(1);
        client.Write(kBadGatewayClose);
        break;
      }
      if (!client.Write("HTTP/1.1 200 Connection established\r\n\r\n")) {
        core.Close(tunnel_fd);
        break;
      }
      tunnels.fetch_add(1);
      Tunnel(fd, tunnel_fd, reader.TakeBuffered());
      core.Close(tunnel_fd);
      break;
    }

    constexpr std::string_view kScheme = "http://";
    bool close_after = HasToken(head.headers, "Connection", "close") ||
                       HasToken(head.headers, "Proxy-Connection", "close");
    if (head.second.size() < kScheme.size() ||
        !EqualsIgnoreCase(head.second.substr(0, kScheme.size()), kScheme)) {
      client.Write(kBadRequest);
      break;
    }
    std::string_view rest =
        std::string_view(head.second).substr(kScheme.size());
    std::size_t slash = rest.find_first_of("/?");
    std::string_view authority_text = rest.substr(0, slash);
    std::string path(slash == std::string_view::npos ? "/"
                                                     : rest.substr(slash));
    if (path.front() == '?') path.insert(0, "/");

    std::optional<std::string> expect = FindHeader(head.headers, "Expect");
    if (expect && EqualsIgnoreCase(*expect, "100-continue")) {
      if (!client.Write("HTTP/1.1 100 Continue\r\n\r\n")) break;
    }
    std::string body;
    bool chunked = false;
    if (!internal::ReadBody(reader, head.headers, &body, &chunked)) break;
    bool has_body = chunked || FindHeader(head.headers, "Content-Length");

    std::optional<std::string> authority = Normalize(authority_text, 80);
    std::optional<std::uint16_t> port;
    if (authority) port = Resolve(*authority);
    if (port && (peer_fd < 0 || peer_authority != *authority)) {
      drop_peer();
      peer_fd = Connect(*port);
      if (peer_fd >= 0) {
        peer_authority = *authority;
        peer_stream.emplace(peer_fd);
        peer_reader.emplace(*peer_stream);
      }
    }
    if (!port || peer_fd < 0) {
      refused.fetch_add(1);
      if (!client.Write(close_after ? kBadGatewayClose : kBadGateway) ||
          close_after) {
        break;
      }
      continue;
    }

    std::string out = head.first + " " + path + " HTTP/1.1\r\n";
    for (const Header& h : head.headers) {
      if (EqualsIgnoreCase(h.name, "Proxy-Connection") ||
          EqualsIgnoreCase(h.name, "Proxy-Authorization") ||
          EqualsIgnoreCase(h.name, "Connection") ||
          EqualsIgnoreCase(h.name, "Keep-Alive") ||
          EqualsIgnoreCase(h.name, "Expect") ||
          EqualsIgnoreCase(h.name, "Transfer-Encoding") ||
          EqualsIgnoreCase(h.name, "Content-Length")) {
        continue;
      }
      out += h.name + ": " + h.value + "\r\n";
    }
    if (has_body)
      out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    if (close_after) out += "Connection: close\r\n";
    out += "\r\n";
    out += body;
    if (!peer_stream->Write(out)) {
      drop_peer();
      client.Write(kBadGatewayClose);
      break;
    }
    forwarded.fetch_add(1);
    bool peer_reusable = false;
    bool abort = false;
    bool keep =
        RelayReply(*peer_reader, client, head.first, &peer_reusable, &abort);
    if (!peer_reusable) drop_peer();
    if (abort) {
      // The peer's reply broke off: the client must see its connection
      // break too, not a reply that merely ends early.
      drop_peer();
      core.Abort(fd);
      return;
    }
    if (!keep || close_after) break;
  }
  drop_peer();
}

ProxyServer::ProxyServer() : rep_(std::make_unique<Rep>()) {
  rep_->core.Start([rep = rep_.get()](int fd, std::size_t) { rep->Serve(fd); });
}

ProxyServer::~ProxyServer() { Stop(); }

std::uint16_t ProxyServer::port() const { return rep_->core.port(); }

std::string ProxyServer::url() const {
  return "http://127.0.0.1:" + std::to_string(port());
}

void ProxyServer::AddRoute(const std::string& authority,
                           std::uint16_t local_port) {
  std::string key = Normalize(authority, {}).value_or(authority);
  std::lock_guard<std::mutex> lock(rep_->mu);
  rep_->routes[key] = local_port;
}

std::size_t ProxyServer::tunnels_opened() const { return rep_->tunnels.load(); }

std::size_t ProxyServer::requests_forwarded() const {
  return rep_->forwarded.load();
}

std::size_t ProxyServer::requests_refused() const {
  return rep_->refused.load();
}

std::size_t ProxyServer::connections_accepted() const {
  return rep_->core.accepted();
}

std::size_t ProxyServer::count_for(const std::string& authority) const {
  std::string key = Normalize(authority, {}).value_or(authority);
  std::lock_guard<std::mutex> lock(rep_->mu);
  auto it = rep_->counts.find(key);
  return it == rep_->counts.end() ? 0 : it->second;
}

void ProxyServer::Stop() { rep_->core.Stop(); }

}  // namespace peers
