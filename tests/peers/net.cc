#include "tests/peers/net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace peers::internal {

void Die(const std::string& what) {
  std::fprintf(stderr, "test peer: %s: %s\n", what.c_str(),
               std::strerror(errno));
  std::abort();
}

void IgnoreSigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

int ConnectLoopback(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

namespace {
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
    s.remove_suffix(1);
  }
  return s;
}
}  // namespace

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

std::string ToLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

long PlainStream::Read(char* data, std::size_t n) {
  for (;;) {
    ssize_t got = ::recv(fd_, data, n, 0);
    if (got >= 0) return static_cast<long>(got);
    if (errno != EINTR) return -1;
  }
}

bool PlainStream::Write(std::string_view data) {
  while (!data.empty()) {
    ssize_t put = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

bool Reader::Fill() {
  if (pos_ > 0 && pos_ == buf_.size()) {
    buf_.clear();
    pos_ = 0;
  }
  char chunk[16 * 1024];
  long got = stream_.Read(chunk, sizeof chunk);
  if (got <= 0) return false;
  buf_.append(chunk, static_cast<std::size_t>(got));
  return true;
}

bool Reader::ReadHead(std::string* head) {
  constexpr std::size_t kMaxHead = 1 << 20;
  for (;;) {
    std::size_t end = buf_.find("\r\n\r\n", pos_);
    if (end != std::string::npos) {
      head->assign(buf_, pos_, end - pos_);
      pos_ = end + 4;
      return true;
    }
    if (buf_.size() - pos_ > kMaxHead) return false;
    if (!Fill()) return false;
  }
}

bool Reader::ReadLine(std::string* line) {
  for (;;) {
    std::size_t end = buf_.find('\n', pos_);
    if (end != std::string::npos) {
      std::size_t stop = end;
      if (stop > pos_ && buf_[stop - 1] == '\r') --stop;
      line->assign(buf_, pos_, stop - pos_);
      pos_ = end + 1;
      return true;
    }
    if (buf_.size() - pos_ > (1 << 20)) return false;
    if (!Fill()) return false;
  }
}

bool Reader::ReadExact(std::size_t n, std::string* out) {
  while (n > 0) {
    if (pos_ == buf_.size() && !Fill()) return false;
    std::size_t take = std::min(n, buf_.size() - pos_);
    out->append(buf_, pos_, take);
    pos_ += take;
    n -= take;
  }
  return true;
}

long Reader::ReadSome(char* data, std::size_t n) {
  if (pos_ < buf_.size()) {
    std::size_t take = std::min(n, buf_.size() - pos_);
    std::memcpy(data, buf_.data() + pos_, take);
    pos_ += take;
    return static_cast<long>(take);
  }
  return stream_.Read(data, n);
}

std::string Reader::TakeBuffered() {
  std::string rest = buf_.substr(pos_);
  buf_.clear();
  pos_ = 0;
  return rest;
}

bool ParseHead(std::string_view text, Head* head) {
  std::size_t eol = text.find("\r\n");
  std::string_view first = text.substr(0, eol);
  std::size_t sp1 = first.find(' ');
  if (sp1 == std::string_view::npos) return false;
  std::size_t sp2 = first.find(' ', sp1 + 1);
  head->first = std::string(first.substr(0, sp1));
  if (sp2 == std::string_view::npos) {
    head->second = std::string(first.substr(sp1 + 1));
    head->third.clear();
  } else {
    head->second = std::string(first.substr(sp1 + 1, sp2 - sp1 - 1));
    head->third = std::string(first.substr(sp2 + 1));
  }
  head->headers.clear();
  while (eol != std::string_view::npos) {
    text.remove_prefix(eol + 2);
    eol = text.find("\r\n");
    std::string_view line = text.substr(0, eol);
    if (line.empty()) continue;
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    head->headers.push_back({std::string(line.substr(0, colon)),
                             std::string(Trim(line.substr(colon + 1)))});
  }
  return true;
}

bool ReadBody(Reader& reader, const Headers& headers, std::string* body,
              bool* chunked) {
  body->clear();
  *chunked = false;
  std::optional<std::string> te = FindHeader(headers, "Transfer-Encoding");
  if (te && ToLower(*te).find("chunked") != std::string::npos) {
    *chunked = true;
    for (;;) {
      std::string line;
      if (!reader.ReadLine(&line)) return false;
      std::size_t semi = line.find(';');
      std::string size_text(Trim(line.substr(0, semi)));
      if (size_text.empty()) return false;
      char* end = nullptr;
      unsigned long long size = std::strtoull(size_text.c_str(), &end, 16);
      if (*end != '\0') return false;
      if (size == 0) break;
      if (!reader.ReadExact(size, body)) return false;
      if (!reader.ReadLine(&line) || !line.empty()) return false;
    }
    // Trailer fields up to the blank line are read and dropped.
    for (;;) {
      std::string line;
      if (!reader.ReadLine(&line)) return false;
      if (line.empty()) return true;
    }
  }
  std::optional<std::string> cl = FindHeader(headers, "Content-Length");
  if (!cl) return true;
  char* end = nullptr;
  unsigned long long size = std::strtoull(cl->c_str(), &end, 10);
  if (cl->empty() || *end != '\0') return false;
  return reader.ReadExact(size, body);
}

const char* ReasonPhrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

ServerCore::ServerCore(bool ipv6) {
  IgnoreSigpipe();
  listen_fd_ =
      ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) Die("socket");
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_storage storage{};
  socklen_t len;
  if (ipv6) {
    auto* addr = reinterpret_cast<sockaddr_in6*>(&storage);
    addr->sin6_family = AF_INET6;
    addr->sin6_addr = in6addr_loopback;
    len = sizeof *addr;
  } else {
    auto* addr = reinterpret_cast<sockaddr_in*>(&storage);
    addr->sin_family = AF_INET;
    addr->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof *addr;
  }
  auto* addr = reinterpret_cast<sockaddr*>(&storage);
  if (::bind(listen_fd_, addr, len) != 0) {
    Die(ipv6 ? "bind [::1]:0" : "bind 127.0.0.1:0");
  }
  if (::listen(listen_fd_, 128) != 0) Die("listen");
  if (::getsockname(listen_fd_, addr, &len) != 0) Die("getsockname");
  port_ = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                     : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
}

ServerCore::~ServerCore() {
  Stop();
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

void ServerCore::Start(Serve serve) {
  serve_ = std::move(serve);
  accept_thread_ = std::thread([this] { AcceptLoop(); });
}

void ServerCore::AcceptLoop() {
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_.load()) return;
      if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE ||
          errno == ENFILE) {
        if (errno == EMFILE || errno == ENFILE) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        continue;
      }
      return;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_.load()) {
      ::close(fd);
      return;
    }
    // Threads of connections that ended are joined here, so a long test
    // does not pile them up.
    for (auto it = workers_.begin(); it != workers_.end();) {
      if (it->done->load()) {
        it->thread.join();
        it = workers_.erase(it);
      } else {
        ++it;
      }
    }
    tracked_.insert(fd);
    std::size_t index = accepted_.fetch_add(1);
    auto done = std::make_shared<std::atomic<bool>>(false);
    workers_.push_back(Worker{std::thread([this, fd, index, done] {
                                serve_(fd, index);
                                Close(fd);
                                done->store(true);
                              }),
                              done});
  }
}

void ServerCore::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopped_) return;
    stopped_ = true;
    stopping_.store(true);
    // Wakes the accept thread: accept() fails on a shut-down listener.
    ::shutdown(listen_fd_, SHUT_RDWR);
    for (int fd : tracked_) ::shutdown(fd, SHUT_RDWR);
  }
  stop_cv_.notify_all();
  if (accept_thread_.joinable()) accept_thread_.join();
  std::list<Worker> workers;
  {
    std::lock_guard<std::mutex> lock(mu_);
    workers.swap(workers_);
  }
  for (Worker& w : workers) w.thread.join();
}

bool ServerCore::Track(int fd) {
  std::lock_guard<std::mutex> lock(mu_);
  if (stopping_.load()) return false;
  tracked_.insert(fd);
  return true;
}

void ServerCore::Close(int fd) {
  std::lock_guard<std::mutex> lock(mu_);
  if (tracked_.erase(fd) > 0) ::close(fd);
}

void ServerCore::Abort(int fd) {
  std::lock_guard<std::mutex> lock(mu_);
  if (tracked_.erase(fd) == 0) return;
  linger hard{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  ::close(fd);
}

bool ServerCore::WaitForStop(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  return stop_cv_.wait_for(lock, timeout, [this] { return stopping_.load(); });
}

void ServerCore::WaitForStop() {
  std::unique_lock<std::mutex> lock(mu_);
  stop_cv_.wait(lock, [this] { return stopping_.load(); });
}

}  // namespace peers::internal
