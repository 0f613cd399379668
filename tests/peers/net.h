// Socket plumbing shared by the test peers: loopback listeners, the
// accept-and-serve loop with clean shutdown, and HTTP/1.1 message reading.
// Internal to the peers library.
#ifndef VELBO_TESTS_PEERS_NET_H_
#define VELBO_TESTS_PEERS_NET_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "tests/peers/http_server.h"

namespace peers::internal {

// Prints `what` with errno's text and aborts: setup failures in a test peer
// leave nothing sensible to test.
[[noreturn]] void Die(const std::string& what);

// Ignores SIGPIPE once per process, so a write to a closed peer fails with
// EPIPE instead of killing the test.
void IgnoreSigpipe();

// A TCP connection to 127.0.0.1:`port`, or -1.
int ConnectLoopback(std::uint16_t port);

bool EqualsIgnoreCase(std::string_view a, std::string_view b);
std::string ToLower(std::string_view s);

// A byte stream over a connection (plain or TLS).
class Stream {
 public:
  virtual ~Stream() = default;
  // Reads up to n bytes: the count, 0 at end of stream, -1 on error.
  virtual long Read(char* data, std::size_t n) = 0;
  // Writes all bytes; false on error.
  virtual bool Write(std::string_view data) = 0;
};

class PlainStream : public Stream {
 public:
  explicit PlainStream(int fd) : fd_(fd) {}
  long Read(char* data, std::size_t n) override;
  bool Write(std::string_view data) override;

 private:
  int fd_;
};

// Buffered reading of HTTP/1.1 messages from a Stream.
class Reader {
 public:
  explicit Reader(Stream& stream) : stream_(stream) {}
  // Reads through the blank line ending a message head; the head (without
  // that blank line) goes to *head. False at end of stream, on error, or
  // when the head exceeds 1 MiB.
  bool ReadHead(std::string* head);
  // Reads one line, CRLF (or LF) stripped.
  bool ReadLine(std::string* line);
  // Appends exactly n bytes to *out.
  bool ReadExact(std::size_t n, std::string* out);
  // Buffered bytes first, then the stream: like Stream::Read.
  long ReadSome(char* data, std::size_t n);
  // Takes the bytes already buffered.
  std::string TakeBuffered();

 private:
  bool Fill();

  Stream& stream_;
  std::string buf_;
  std::size_t pos_ = 0;
};

// A parsed message head: the start line's three words and the headers.
struct Head {
  std::string first, second, third;
  Headers headers;
};

// Parses a head as ReadHead returns it; false when malformed.
bool ParseHead(std::string_view text, Head* head);

// Reads a request body framed by `headers` (chunked or Content-Length; none
// otherwise) into *body. *chunked tells which. False on a read error or bad
// framing.
bool ReadBody(Reader& reader, const Headers& headers, std::string* body,
              bool* chunked);

// The standard reason phrase of a status code ("" when unknown).
const char* ReasonPhrase(int status);

// A listening socket on 127.0.0.1 with an accept thread and one thread per
// connection. Stop() wakes and joins everything; tracked descriptors are
// shut down so no thread stays blocked on a peer.
class ServerCore {
 public:
  // Serves one accepted connection; the core closes `fd` afterwards unless
  // the function closed or aborted it through the core.
  using Serve = std::function<void(int fd, std::size_t index)>;

  // Listens on 127.0.0.1, or on ::1 when `ipv6`.
  explicit ServerCore(bool ipv6 = false);
  ~ServerCore();

  std::uint16_t port() const { return port_; }
  void Start(Serve serve);
  void Stop();

  // Adds a descriptor to be shut down by Stop(); false (and the caller
  // must close it) when stopping.
  bool Track(int fd);
  // Untracks and closes; never touches a descriptor Stop() might use.
  void Close(int fd);
  // Untracks and closes with SO_LINGER 0, so the peer sees a reset.
  void Abort(int fd);
  // Waits until Stop() or the timeout; true when stopping.
  bool WaitForStop(std::chrono::milliseconds timeout);
  // Waits until Stop().
  void WaitForStop();
  bool stopping() const { return stopping_.load(); }
  std::size_t accepted() const { return accepted_.load(); }

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void AcceptLoop();

  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  Serve serve_;
  std::thread accept_thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> accepted_{0};
  std::mutex mu_;
  std::condition_variable stop_cv_;
  std::set<int> tracked_;
  std::list<Worker> workers_;
  bool stopped_ = false;
};

}  // namespace peers::internal

#endif  // VELBO_TESTS_PEERS_NET_H_
