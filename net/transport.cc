// Each transport runs every request on one libcurl multi handle driven by one
// thread of its own, and only that thread ever calls libcurl: the handles,
// the URL parser, the error texts, and libcurl's global set-up too (on the
// first transport thread to start). Callers reach the thread through a queue
// and a pipe it polls beside its sockets, never through libcurl. (A
// connection cache shared through a curl share handle between easy handles
// running on several threads is a known libcurl fault in the curl 7.88 we
// build on: not thread-safe.) The thread runs an exchange's requests one
// after the other, choosing the proxy and checking the deadline before each,
// and hands the result back when the exchange is over.
//
// Nothing may hold the thread up: every request has libcurl's time-out set to
// what is left of its exchange's deadline, and name lookups run on libcurl's
// resolver threads, which the transport thread never waits for (see
// CURLOPT_QUICK_EXIT below). A caller still waits at most until its deadline
// and a short grace, so that even a transport thread held up by something
// unforeseen costs each exchange only its own time limit.
#include "net/transport.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "net/tls.h"
#include "net/userinfo.h"

// Without CURLOPT_QUICK_EXIT (libcurl 7.87) a request whose name lookup is
// still running when it times out makes the transport thread wait for the
// lookup to end, which takes as long as the system's resolver likes.
static_assert(LIBCURL_VERSION_NUM >= 0x075700,
              "libcurl 7.87 or later is needed (CURLOPT_QUICK_EXIT)");

namespace net {
namespace {

bool IsRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 ||
         status == 308;
}

// The parts of a URL that make its origin, and the URL as a message shows it.
struct ParsedUrl {
  std::string scheme;  // lower case
  std::string host;    // lower case, an IPv6 address in brackets
  std::string port;    // as given, else the scheme's default
  std::string shown;   // the URL with any user name and password as "***"

  bool SameOrigin(const ParsedUrl& other) const {
    return scheme == other.scheme && host == other.host && port == other.port;
  }
};

// One exchange handed to a transport thread, and its result. Shared by the
// caller and the transport thread, so that a caller who stops waiting at its
// deadline leaves the job to end on the thread without it.
struct Job {
  // Set by the caller before the job is handed over; the transport thread
  // moves `url` and `post_body` on at each redirect.
  std::string url;
  std::optional<std::string> post_body;  // none: GET
  bool fresh_connection = false;
  std::size_t max_body = 0;
  std::chrono::steady_clock::time_point deadline;
  std::string content_type;                // empty: a form
  std::vector<std::string> extra_headers;  // further request header lines
  bool follow_redirects = true;
  Redirects redirects = Redirects::kSameOrigin;

  // The result, for the caller once `done`.
  base::Error error;
  std::string body;  // the final reply's body, or the bytes of it so far
  long status = 0;   // the final reply's status; 0: its headers never came
  std::string date;  // the Date header of the last reply head received

  // The request in flight: the transport thread's alone.
  int requests = 0;
  ParsedUrl origin;   // the first request's URL
  std::string proxy;  // the proxy of the request in flight, "" when direct
  std::string proxy_address;  // its host and port, for messages
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  char error_buffer[CURL_ERROR_SIZE] = {};
  bool uses_trust = false;     // the origin or the proxy is reached by TLS
  bool final_headers = false;  // the headers of a final (non-1xx) reply
  bool body_too_large = false;

  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
};

// libcurl hands over the body after undoing gzip, a few kilobytes at a
// time, so the limit holds for what a small compressed body inflates to.
size_t OnBody(char* data, size_t size, size_t count, void* arg) {
  Job* job = static_cast<Job*>(arg);
  const size_t n = size * count;
  if (job->body.empty()) {
    // Room for the announced length at once, so a large body is not copied
    // at every doubling of its buffer (which briefly holds it twice).
    curl_off_t length = -1;
    curl_easy_getinfo(job->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length > 0) {
      job->body.reserve(std::min(static_cast<size_t>(length), job->max_body));
    }
  }
  if (n > job->max_body - job->body.size()) {
    // A short count makes libcurl abort the transfer (CURLE_WRITE_ERROR).
    job->body_too_large = true;
    return 0;
  }
  job->body.append(data, n);
  return n;
}

size_t OnHeader(char* data, size_t size, size_t count, void* arg) {
  Job* job = static_cast<Job*>(arg);
  std::string_view line(data, size * count);
  // A header name is matched ignoring case; the value loses its blanks.
  static constexpr std::string_view kDate = "date:";
  if (line.size() > kDate.size() &&
      std::equal(kDate.begin(), kDate.end(), line.begin(), [](char a, char b) {
        return a == (b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b);
      })) {
    std::string_view value = line.substr(kDate.size());
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
      value.remove_prefix(1);
    }
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' ||
                              value.back() == ' ' || value.back() == '\t')) {
      value.remove_suffix(1);
    }
    job->date.assign(value);
  }
  // The blank line ends a reply head; interim 1xx heads come before the final
  // one, and the proxy's CONNECT reply is suppressed.
  if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(job->easy, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 200) job->final_headers = true;
  }
  return size * count;
}

// libcurl's TLS-context callback: every TLS layer of a connection (the
// origin's, and an https:// proxy's) trusts exactly our store.
CURLcode OnTlsContext(CURL*, void* tls_config, void* trust) {
  return static_cast<const TrustAnchors*>(trust)->InstallOn(tls_config)
             ? CURLE_OK
             : CURLE_SSL_CACERT_BADFILE;
}

// libcurl's global state is set up once per process, by the first transport
// thread to start, and never torn down: transports made by tests come and
// go, and libcurl's global set-up is not to be repeated around them.
void InitLibcurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Where one request goes: through which proxy ("" = direct), and whether the
// trust store is needed (the origin or the proxy speaks TLS).
struct Route {
  std::string proxy;
  std::string proxy_address;  // the proxy's host and port, as messages show it
  bool tls = false;
};

// The URL parser's error for `url`, or no error with its parts in *out.
base::Error ParseUrl(const std::string& url, ParsedUrl* out) {
  CURLU* parsed = curl_url();
  if (parsed == nullptr) {
    return base::Error::Failure(base::ErrorKind::kNetwork,
                                curl_easy_strerror(CURLE_OUT_OF_MEMORY));
  }
  CURLUcode parse = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0);
  auto get = [parsed, &parse](CURLUPart part, unsigned flags) {
    char* value = nullptr;
    if (parse == CURLUE_OK) parse = curl_url_get(parsed, part, &value, flags);
    std::string text = value != nullptr ? value : "";
    curl_free(value);
    return text;
  };
  out->scheme = base::ToLowerAscii(get(CURLUPART_SCHEME, 0));
  out->host = base::ToLowerAscii(get(CURLUPART_HOST, 0));
  if (parse == CURLUE_OK) {
    // A scheme without a default port (none that libcurl would fetch) leaves
    // the port empty: the origin check needs no more.
    char* port = nullptr;
    if (curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) ==
        CURLUE_OK) {
      out->port = port;
    }
    curl_free(port);
    char* user = nullptr;
    char* password = nullptr;
    curl_url_get(parsed, CURLUPART_USER, &user, 0);
    curl_url_get(parsed, CURLUPART_PASSWORD, &password, 0);
    if (user != nullptr || password != nullptr) {
      curl_url_set(parsed, CURLUPART_USER, "***", 0);
      curl_url_set(parsed, CURLUPART_PASSWORD, nullptr, 0);
      curl_url_set(parsed, CURLUPART_OPTIONS, nullptr, 0);
    }
    curl_free(user);
    curl_free(password);
    out->shown = get(CURLUPART_URL, 0);
  }
  curl_url_cleanup(parsed);
  if (parse != CURLUE_OK) {
    return base::Error::Failure(base::ErrorKind::kNetwork,
                                curl_url_strerror(parse));
  }
  return base::Error();
}

// A proxy URL libcurl could not use fails with libcurl's own text, which
// quotes the URL as given, password and all. It is checked here instead, as
// libcurl reads it (a URL without a scheme is an HTTP proxy), so that the
// error names it with its user name and password masked. On success
// *address is the proxy's host and port ("proxy.test:8080", "[::1]:3128"),
// the port being libcurl's default for the scheme when the URL names none:
// a proxy named in messages without its user name and password.
base::Error CheckProxy(const std::string& proxy, std::string* address) {
  const auto unusable = [&proxy](const std::string& why) {
    return base::Error::Failure(
        base::ErrorKind::kSettings,
        "proxy " + MaskUserinfo(proxy) + " cannot be used: " + why);
  };
  CURLU* parsed = curl_url();
  if (parsed == nullptr) {
    return base::Error::Failure(base::ErrorKind::kNetwork,
                                curl_easy_strerror(CURLE_OUT_OF_MEMORY));
  }
  CURLUcode parse = curl_url_set(parsed, CURLUPART_URL, proxy.c_str(),
                                 CURLU_NON_SUPPORT_SCHEME | CURLU_GUESS_SCHEME);
  char* scheme = nullptr;
  if (parse == CURLUE_OK) {
    parse = curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0);
  }
  const std::string lower = base::ToLowerAscii(scheme != nullptr ? scheme : "");
  curl_free(scheme);
  char* host = nullptr;
  char* port = nullptr;
  if (parse == CURLUE_OK) {
    curl_url_get(parsed, CURLUPART_HOST, &host, 0);
    curl_url_get(parsed, CURLUPART_PORT, &port, 0);
  }
  // libcurl's proxy ports: 443 for an https:// proxy, else 1080.
  *address = std::string(host != nullptr ? host : "") + ":" +
             (port != nullptr    ? port
              : lower == "https" ? "443"
                                 : "1080");
  curl_free(host);
  curl_free(port);
  curl_url_cleanup(parsed);
  if (parse != CURLUE_OK) return unusable(curl_url_strerror(parse));
  for (const char* known :
       {"http", "https", "socks4", "socks4a", "socks5", "socks5h"}) {
    if (lower == known) return base::Error();
  }
  return unusable("no proxy scheme \"" + lower + "\"");
}

// Why a redirect to `target` may not be followed under `rule` by an exchange
// that started at `origin`, or no error.
base::Error CheckRedirect(Redirects rule, const ParsedUrl& origin,
                          const ParsedUrl& target) {
  if (rule == Redirects::kSameOrigin && !target.SameOrigin(origin)) {
    return base::Error::Failure(
        base::ErrorKind::kNetwork,
        "redirect to another origin refused: " + target.shown);
  }
  if (rule == Redirects::kHttpsOnly && target.scheme != "https") {
    return base::Error::Failure(
        base::ErrorKind::kNetwork,
        "redirect to a URL that is not https refused: " + target.shown);
  }
  return base::Error();
}

}  // namespace

// ----------------------------------------------------- the transport thread

class Transport::Rep {
 public:
  explicit Rep(TransportConfig config);
  ~Rep();

  // Hands `job` to the transport thread, starting the thread first when it
  // is not running, and waits for its result until its deadline and
  // kCallerGrace. Returns an error when the thread cannot be started or the
  // job is not done by then, else no error (the job's result is its own).
  base::Error Run(const std::shared_ptr<Job>& job);

 private:
  void Loop();
  // Blocks until a socket, libcurl's next timer or a caller wants attention.
  void Wait();
  void Cleanup();

  // Starts the job's next request, or completes the job when that cannot be.
  void StartRequest(const std::shared_ptr<Job>& job);
  // The route of a request to `url` and its parts, or the reason it cannot
  // be made.
  base::Error Plan(const std::string& url, Route* route, ParsedUrl* parts);
  // Sets the options of the job's easy handle for its next request.
  void SetOptions(Job* job, const Route& route, long timeout_ms);
  void SetTrustOptions(CURL* easy, const Route& route);
  void SetMethodOptions(CURL* easy, Job* job);
  // Takes over a finished request: completes its job, or follows its
  // redirect.
  void FinishRequest(CURL* easy, CURLcode result);
  // The error of a finished request, or no error.
  base::Error RequestError(const Job& job, CURLcode result) const;
  // Follows the redirect `location` of the job's last request.
  void Redirect(const std::shared_ptr<Job>& job, long status,
                const std::string& location);

  // The store, read on the first request that needs it.
  const TrustAnchors* Trust();
  // A clean easy handle, or nullptr when libcurl has no memory for one.
  CURL* TakeHandle();
  // Returns the job's handle to the idle list, cleared of its options.
  void Release(Job* job);
  static void Complete(Job* job, base::Error error);

  static constexpr std::size_t kMaxIdleHandles = 8;

  const TransportConfig config_;

  // Callers to the transport thread: jobs queued under mu_, and a byte in
  // the pipe to wake the thread's poll.
  std::mutex mu_;
  std::vector<std::shared_ptr<Job>> pending_;  // guarded by mu_
  bool stopping_ = false;                      // guarded by mu_
  std::thread thread_;  // guarded by mu_; started by the first Run()
  int wake_read_ = -1;
  int wake_write_ = -1;

  // The transport thread's alone.
  CURLM* multi_ = nullptr;
  CURLSH* share_ = nullptr;
  std::vector<CURL*> idle_;
  // The jobs whose request is in libcurl's hands.
  std::vector<std::shared_ptr<Job>> in_flight_;
  std::unique_ptr<TrustAnchors> trust_;
  base::Error trust_error_;  // why the store holds no certificate
};

Transport::Rep::Rep(TransportConfig config) : config_(std::move(config)) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    wake_read_ = fds[0];
    wake_write_ = fds[1];
  }
}

Transport::Rep::~Rep() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    thread.swap(thread_);
  }
  if (thread.joinable()) {
    (void)!write(wake_write_, "", 1);
    thread.join();
  }
  if (wake_read_ >= 0) {
    close(wake_read_);
    close(wake_write_);
  }
}

base::Error Transport::Rep::Run(const std::shared_ptr<Job>& job) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!thread_.joinable()) {
      // Started here rather than with the transport, and again by a later
      // exchange when it could not be: a process out of threads or memory
      // fails its exchanges until it has them again, and never terminates.
      try {
        thread_ = std::thread([this] { Loop(); });
      } catch (const std::exception& e) {
        return base::Error::Failure(
            base::ErrorKind::kNetwork,
            std::string("cannot start the transport thread: ") + e.what());
      }
    }
    pending_.push_back(job);
  }
  // A full pipe already wakes the thread: the write may fail harmlessly.
  (void)!write(wake_write_, "", 1);
  std::unique_lock<std::mutex> lock(job->mu);
  if (!job->cv.wait_until(lock, job->deadline + kCallerGrace,
                          [&job] { return job->done; })) {
    return base::Error::Failure(base::ErrorKind::kTimeout,
                                "exchange not over by its deadline");
  }
  return base::Error();
}

void Transport::Rep::Loop() {
  InitLibcurlOnce();
  multi_ = curl_multi_init();
  // Keep enough idle connections for a few hosts reached through a few
  // proxies; more concurrent exchanges open more connections as needed.
  curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, 16L);
  // TLS sessions are kept with the share so a new connection to a known
  // host can resume its session. Only this thread uses the share, so it
  // needs no lock callbacks.
  share_ = curl_share_init();
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  std::vector<std::shared_ptr<Job>> jobs;
  while (true) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopping_) {
        jobs.swap(pending_);
        break;
      }
      jobs.swap(pending_);
    }
    for (const std::shared_ptr<Job>& job : jobs) StartRequest(job);
    jobs.clear();
    int running = 0;
    curl_multi_perform(multi_, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
      if (msg->msg == CURLMSG_DONE) {
        FinishRequest(msg->easy_handle, msg->data.result);
      }
    }
    Wait();
  }
  // Jobs whose callers stopped waiting may still be running, and jobs may
  // have come in since the last round: they end here.
  for (const std::shared_ptr<Job>& job : in_flight_) {
    curl_multi_remove_handle(multi_, job->easy);
    Release(job.get());
    jobs.push_back(job);
  }
  in_flight_.clear();
  for (const std::shared_ptr<Job>& job : jobs) {
    Complete(job.get(), base::Error::Failure(base::ErrorKind::kNetwork,
                                             "transport stopped"));
  }
  Cleanup();
}

void Transport::Rep::Wait() {
  // An idle transport sleeps here without waking; a request that was just
  // added (a redirect's) has libcurl's timer run out at once. Without a pipe
  // (the process was out of descriptors when this transport was made) new
  // jobs are looked for ten times a second instead.
  const bool pipe_open = wake_read_ >= 0;
  curl_waitfd wake{wake_read_, CURL_WAIT_POLLIN, 0};
  curl_multi_poll(multi_, pipe_open ? &wake : nullptr, pipe_open ? 1 : 0,
                  pipe_open ? 60 * 60 * 1000 : 100, nullptr);
  char drain[64];
  while (pipe_open && read(wake_read_, drain, sizeof drain) > 0) {
  }
}

void Transport::Rep::Cleanup() {
  for (CURL* easy : idle_) curl_easy_cleanup(easy);
  idle_.clear();
  curl_multi_cleanup(multi_);
  curl_share_cleanup(share_);
  // The store must outlive the connections that point at it.
  trust_.reset();
}

void Transport::Rep::StartRequest(const std::shared_ptr<Job>& job) {
  ++job->requests;
  job->body.clear();
  job->final_headers = false;
  job->date.clear();
  job->body_too_large = false;
  job->error_buffer[0] = '\0';
  Route route;
  ParsedUrl parts;
  if (base::Error error = Plan(job->url, &route, &parts); !error.ok()) {
    return Complete(job.get(), error);
  }
  if (job->requests == 1) job->origin = parts;
  job->proxy = route.proxy;
  job->proxy_address = route.proxy_address;
  job->uses_trust = route.tls;
  const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
      job->deadline - std::chrono::steady_clock::now());
  if (remaining.count() <= 0) {
    return Complete(
        job.get(),
        base::Error::Failure(base::ErrorKind::kTimeout,
                             curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)));
  }
  job->easy = TakeHandle();
  if (job->easy == nullptr) {
    return Complete(job.get(), base::Error::Failure(
                                   base::ErrorKind::kNetwork,
                                   curl_easy_strerror(CURLE_OUT_OF_MEMORY)));
  }
  SetOptions(job.get(), route, static_cast<long>(remaining.count()));
  const CURLMcode added = curl_multi_add_handle(multi_, job->easy);
  if (added != CURLM_OK) {
    Release(job.get());
    return Complete(job.get(),
                    base::Error::Failure(base::ErrorKind::kNetwork,
                                         curl_multi_strerror(added)));
  }
  in_flight_.push_back(job);
}

base::Error Transport::Rep::Plan(const std::string& url, Route* route,
                                 ParsedUrl* parts) {
  // The proxy is chosen per request, so a redirect to another scheme or host
  // gets its own choice.
  if (base::Error error = ParseUrl(url, parts); !error.ok()) return error;
  route->proxy = ChooseProxy(config_.proxies, parts->scheme, parts->host);
  if (!route->proxy.empty()) {
    if (base::Error error = CheckProxy(route->proxy, &route->proxy_address);
        !error.ok()) {
      return error;
    }
  }
  route->tls = parts->scheme == "https" ||
               base::ToLowerAscii(route->proxy).starts_with("https://");
  return base::Error();
}

void Transport::Rep::SetOptions(Job* job, const Route& route, long timeout_ms) {
  CURL* easy = job->easy;
  curl_easy_setopt(easy, CURLOPT_PRIVATE, job);
  curl_easy_setopt(easy, CURLOPT_SHARE, share_);
  curl_easy_setopt(easy, CURLOPT_URL, job->url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // A request that ends (by its time-out above all) while its name lookup
  // still runs leaves the resolver thread to finish on its own, instead of
  // waiting for it here: the system's resolver may wait for an unanswering
  // name server far longer than any deadline, and this thread runs every
  // other exchange too. The lookup's thread frees its own data when done.
  curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, job->error_buffer);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, job);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, job);
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(easy, CURLOPT_USERAGENT, config_.user_agent.c_str());
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, timeout_ms);
  // The proxy is always set, "" meaning none, and the exclusion list is
  // empty: both are decided by our own rules, so libcurl must not read the
  // environment itself.
  curl_easy_setopt(easy, CURLOPT_PROXY, route.proxy.c_str());
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
  SetTrustOptions(easy, route);
  SetMethodOptions(easy, job);
  if (job->fresh_connection) {
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
  }
}

void Transport::Rep::SetTrustOptions(CURL* easy, const Route& route) {
  // Only our trust store counts, never the TLS library's built-in paths:
  // libcurl is given no CA file, directory or blob, so each connection's
  // own store stays empty until the TLS-context callback puts the shared,
  // already parsed one in its place. Nothing is copied per connection, per
  // proxy tunnel or per TLS session. libcurl's cache of CA stores is for
  // stores it reads itself; ours must not be kept there as well.
  curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(easy, CURLOPT_PROXY_CAINFO, nullptr);
  curl_easy_setopt(easy, CURLOPT_PROXY_CAPATH, nullptr);
  curl_easy_setopt(easy, CURLOPT_CA_CACHE_TIMEOUT, 0L);
  if (route.tls) {
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, OnTlsContext);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA,
                     const_cast<TrustAnchors*>(Trust()));
  }
}

void Transport::Rep::SetMethodOptions(CURL* easy, Job* job) {
  if (!job->post_body) {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    return;
  }
  curl_easy_setopt(easy, CURLOPT_POST, 1L);
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, job->post_body->data());
  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                   static_cast<curl_off_t>(job->post_body->size()));
  const std::string content_type =
      "Content-Type: " + (job->content_type.empty()
                              ? std::string("application/x-www-form-urlencoded")
                              : job->content_type);
  job->headers = curl_slist_append(nullptr, content_type.c_str());
  for (const std::string& header : job->extra_headers) {
    job->headers = curl_slist_append(job->headers, header.c_str());
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, job->headers);
}

void Transport::Rep::FinishRequest(CURL* easy, CURLcode result) {
  char* private_data = nullptr;
  curl_easy_getinfo(easy, CURLINFO_PRIVATE, &private_data);
  Job* raw = reinterpret_cast<Job*>(private_data);
  auto it = std::find_if(
      in_flight_.begin(), in_flight_.end(),
      [raw](const std::shared_ptr<Job>& job) { return job.get() == raw; });
  const std::shared_ptr<Job> job = std::move(*it);
  in_flight_.erase(it);
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  char* location = nullptr;
  curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location);
  const std::string redirect_url = location != nullptr ? location : "";
  base::Error error = RequestError(*job, result);
  curl_multi_remove_handle(multi_, easy);
  Release(job.get());

  if (!IsRedirect(status) && (error.ok() || job->final_headers)) {
    // A final reply: its body is the exchange's, whole or as far as it came.
    job->status = status;
    return Complete(job.get(), std::move(error));
  }
  // No final reply: a redirect reply's body never counts.
  job->body.clear();
  if (!error.ok()) return Complete(job.get(), std::move(error));
  if (!job->follow_redirects) {
    return Complete(job.get(), base::Error::Failure(
                                   base::ErrorKind::kNetwork,
                                   "redirect (HTTP " + std::to_string(status) +
                                       ") not followed: the request is signed "
                                       "for its own address"));
  }
  Redirect(job, status, redirect_url);
}

base::Error Transport::Rep::RequestError(const Job& job,
                                         CURLcode result) const {
  if (job.body_too_large) {
    return base::Error::Failure(
        base::ErrorKind::kTooLarge,
        "reply body larger than " + std::to_string(job.max_body) + " bytes");
  }
  if (result == CURLE_OK) return base::Error();
    // libcurl keeps a reply's header line in a buffer of CURL_MAX_HTTP_HEADER
    // bytes and reports a longer one as out of memory (libcurl 7) or as too
    // large (libcurl 8.6 and later), without a text of its own. Before the
    // reply's headers are complete that is by far the likelier cause, and the
    // one a peer can bring about.
#if LIBCURL_VERSION_NUM >= 0x080600
  const bool buffer_full =
      result == CURLE_OUT_OF_MEMORY || result == CURLE_TOO_LARGE;
#else
  const bool buffer_full = result == CURLE_OUT_OF_MEMORY;
#endif
  if (buffer_full && job.error_buffer[0] == '\0' && !job.final_headers) {
    return base::Error::Failure(base::ErrorKind::kTooLarge,
                                "reply header line longer than " +
                                    std::to_string(CURL_MAX_HTTP_HEADER) +
                                    " bytes");
  }
  // libcurl's texts may quote the proxy URL as given, password and all.
  const std::string text =
      MaskUrlIn(job.error_buffer[0] != '\0' ? job.error_buffer
                                            : curl_easy_strerror(result),
                job.proxy);
  if (result == CURLE_OPERATION_TIMEDOUT) {
    return base::Error::Failure(base::ErrorKind::kTimeout, text);
  }
  // Through a proxy, libcurl connects to the proxy alone (the proxy reaches
  // the origin), and its text does not say whether the host it names is the
  // proxy: the message does.
  if (!job.proxy.empty() &&
      (result == CURLE_COULDNT_CONNECT ||
       result == CURLE_COULDNT_RESOLVE_PROXY || result == CURLE_PROXY)) {
    return base::Error::Failure(
        base::ErrorKind::kNetwork,
        "proxy " + job.proxy_address + " failed: " + text);
  }
  // Each TLS library words a server's refusal of the handshake its own way,
  // and none of them says what to mend.
  if (result == CURLE_SSL_CONNECT_ERROR && IsHandshakeRefusal(text)) {
    ParsedUrl url;
    const std::string host =
        ParseUrl(job.url, &url).ok() ? url.host : job.origin.host;
    return base::Error::Failure(base::ErrorKind::kNetwork,
                                "TLS handshake refused by " + host +
                                    " (protocol version or cipher mismatch)");
  }
  // With no certificate to trust, no server can be verified: the reason is
  // the trust store's, and no retry can help until it is mended.
  if (result == CURLE_PEER_FAILED_VERIFICATION && job.uses_trust &&
      !trust_error_.ok()) {
    return base::Error::Failure(trust_error_.kind(),
                                text + " (" + trust_error_.message() + ")");
  }
  return base::Error::Failure(base::ErrorKind::kNetwork, text);
}

void Transport::Rep::Redirect(const std::shared_ptr<Job>& job, long status,
                              const std::string& location) {
  if (job->requests == kMaxRequests) {
    return Complete(
        job.get(),
        base::Error::Failure(base::ErrorKind::kNetwork,
                             curl_easy_strerror(CURLE_TOO_MANY_REDIRECTS)));
  }
  if (location.empty()) {
    return Complete(job.get(),
                    base::Error::Failure(
                        base::ErrorKind::kNetwork,
                        "Redirect reply without a usable Location header"));
  }
  // A target the URL parser refuses fails in StartRequest, with its text.
  ParsedUrl target;
  if (ParseUrl(location, &target).ok()) {
    if (base::Error refused =
            CheckRedirect(job->redirects, job->origin, target);
        !refused.ok()) {
      return Complete(job.get(), std::move(refused));
    }
  }
  job->url = location;
  if (status == 301 || status == 302 || status == 303) job->post_body.reset();
  StartRequest(job);
}

const TrustAnchors* Transport::Rep::Trust() {
  if (trust_ == nullptr) {
    // Read and parsed once; the certificate text is gone once parsed.
    std::string pem;
    trust_error_ = LoadTrustStore(config_.trust, &pem);
    trust_ = std::make_unique<TrustAnchors>(pem);
  }
  return trust_.get();
}

CURL* Transport::Rep::TakeHandle() {
  if (idle_.empty()) return curl_easy_init();
  CURL* easy = idle_.back();
  idle_.pop_back();
  return easy;
}

void Transport::Rep::Release(Job* job) {
  curl_slist_free_all(job->headers);
  job->headers = nullptr;
  curl_easy_reset(job->easy);
  if (idle_.size() < kMaxIdleHandles) {
    idle_.push_back(job->easy);
  } else {
    curl_easy_cleanup(job->easy);
  }
  job->easy = nullptr;
}

void Transport::Rep::Complete(Job* job, base::Error error) {
  std::lock_guard<std::mutex> lock(job->mu);
  job->error = std::move(error);
  job->done = true;
  job->cv.notify_one();
}

// ------------------------------------------------------------ the callers

TransportConfig TransportConfig::FromEnvironment(const Getenv& getenv) {
  TransportConfig config;
  config.proxies = ReadProxyConfig(getenv);
  config.trust = DefaultTrustSources(getenv);
  return config;
}

Transport::Transport(TransportConfig config)
    : rep_(std::make_unique<Rep>(std::move(config))) {}

Transport::~Transport() = default;

const Transport& Transport::Default() {
  static const Transport* const transport =
      new Transport(TransportConfig::FromEnvironment(std::getenv));
  return *transport;
}

base::Error Transport::Exchange(const std::string& url,
                                const std::string* post_body,
                                std::string* reply,
                                const ExchangeOptions& options) const {
  auto job = std::make_shared<Job>();
  job->url = url;
  // The job's own copy: a caller that stops waiting takes its body along.
  if (post_body != nullptr) job->post_body = *post_body;
  job->fresh_connection = options.fresh_connection;
  job->max_body = options.max_body;
  job->redirects = options.redirects;
  job->content_type = options.content_type;
  job->extra_headers = options.headers;
  job->follow_redirects = options.follow_redirects;
  job->deadline = options.deadline != std::chrono::steady_clock::time_point{}
                      ? options.deadline
                      : std::chrono::steady_clock::now() + kExchangeTimeLimit;
  if (options.final_status != nullptr) *options.final_status = 0;
  if (base::Error error = rep_->Run(job); !error.ok()) {
    reply->clear();
    return error;
  }
  // Done: the transport thread no longer touches the job.
  *reply = std::move(job->body);
  if (options.final_status != nullptr) *options.final_status = job->status;
  if (options.reply_date != nullptr) *options.reply_date = std::move(job->date);
  return std::move(job->error);
}

base::Error Exchange(const std::string& url, const std::string* post_body,
                     std::string* reply, const ExchangeOptions& options) {
  const Transport& transport =
      options.transport != nullptr ? *options.transport : Transport::Default();
  return transport.Exchange(url, post_body, reply, options);
}

}  // namespace net
