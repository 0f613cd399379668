// The process-wide transport runs every request on one libcurl multi handle
// driven by one thread of its own. The multi handle's connection cache is the
// connection pool: connections are reused across exchanges and across the
// threads that start them, and only the transport thread ever touches a
// libcurl handle. (A connection cache shared through a curl share handle
// between easy handles running on several threads is a known libcurl fault in
// the curl 7.88 we build on: not thread-safe.) Callers hand the transport
// thread one request at a time and wait for its result without holding a
// lock; the redirect policy, the proxy choice and the time limit are decided
// here, on the caller's thread, between requests.
#include "net/transport.h"

#include <curl/curl.h>
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

#include "base/ascii.h"
#include "net/ip.h"
#include "net/tls.h"
#include "net/user_agent.h"

namespace net {
namespace {

// ---------------------------------------------------- the transport thread

// One request handed to the transport thread, and its result.
struct Job {
  // Set by the caller.
  std::string url;
  const std::string* post_body = nullptr;  // null: GET
  std::string proxy;                       // "" = direct
  const TrustAnchors* trust = nullptr;     // null: no TLS on this request
  long timeout_ms = 0;
  bool fresh_connection = false;
  std::size_t max_body = 0;

  // Set by the transport thread.
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  char error_buffer[CURL_ERROR_SIZE] = {};
  CURLcode result = CURLE_OK;
  std::string error;
  long status = 0;
  bool final_headers = false;  // the headers of a final (non-1xx) reply
  std::string body;
  bool body_too_large = false;
  std::string redirect_url;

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

class Transport {
 public:
  // Created on first use and never destroyed: exchanges may still be running
  // on detached threads while the process exits.
  static Transport& Instance() {
    static Transport* transport = new Transport();
    return *transport;
  }

  // Runs `job` on the transport thread and waits for its result.
  void Run(Job* job) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      pending_.push_back(job);
    }
    curl_multi_wakeup(multi_);
    std::unique_lock<std::mutex> lock(job->mu);
    job->cv.wait(lock, [job] { return job->done; });
  }

 private:
  Transport() : user_agent_(kUserAgent) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    multi_ = curl_multi_init();
    // Keep enough idle connections for a few hosts reached through a few
    // proxies; more concurrent exchanges open more connections as needed.
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, 16L);
    // TLS sessions are kept with the share so a new connection to a known
    // host can resume its session. Only the transport thread uses the share,
    // so it needs no lock callbacks.
    share_ = curl_share_init();
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    std::thread([this] { Loop(); }).detach();
  }

  void Loop() {
    std::vector<Job*> jobs;
    while (true) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        jobs.swap(pending_);
      }
      for (Job* job : jobs) Start(job);
      jobs.clear();
      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        CURL* easy = msg->easy_handle;
        CURLcode result = msg->data.result;
        Finish(easy, result);
      }
      // Waits for socket activity, libcurl's next timer, or a wake-up from
      // Run(); an idle transport sleeps here without waking.
      curl_multi_poll(multi_, nullptr, 0, 60 * 60 * 1000, nullptr);
    }
  }

  void Start(Job* job) {
    CURL* easy;
    if (idle_.empty()) {
      easy = curl_easy_init();
    } else {
      easy = idle_.back();
      idle_.pop_back();
    }
    if (easy == nullptr) {
      job->result = CURLE_OUT_OF_MEMORY;
      job->error = curl_easy_strerror(CURLE_OUT_OF_MEMORY);
      Complete(job);
      return;
    }
    job->easy = easy;
    curl_easy_setopt(easy, CURLOPT_PRIVATE, job);
    curl_easy_setopt(easy, CURLOPT_SHARE, share_);
    curl_easy_setopt(easy, CURLOPT_URL, job->url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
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
    curl_easy_setopt(easy, CURLOPT_USERAGENT, user_agent_.c_str());
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, job->timeout_ms);
    // The proxy is always set, "" meaning none, and the exclusion list is
    // empty: both are decided by our own rules, so libcurl must not read the
    // environment itself.
    curl_easy_setopt(easy, CURLOPT_PROXY, job->proxy.c_str());
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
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
    if (job->trust != nullptr) {
      curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, OnTlsContext);
      curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA,
                       const_cast<TrustAnchors*>(job->trust));
    }
    if (job->post_body != nullptr) {
      curl_easy_setopt(easy, CURLOPT_POST, 1L);
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, job->post_body->data());
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(job->post_body->size()));
      job->headers = curl_slist_append(
          nullptr, "Content-Type: application/x-www-form-urlencoded");
      curl_easy_setopt(easy, CURLOPT_HTTPHEADER, job->headers);
    } else {
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    }
    if (job->fresh_connection) {
      curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
      curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    }
    CURLMcode added = curl_multi_add_handle(multi_, easy);
    if (added != CURLM_OK) {
      job->result = CURLE_FAILED_INIT;
      job->error = curl_multi_strerror(added);
      Release(job);
      Complete(job);
    }
  }

  void Finish(CURL* easy, CURLcode result) {
    char* private_data = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &private_data);
    Job* job = reinterpret_cast<Job*>(private_data);
    job->result = result;
    if (job->body_too_large) {
      job->result = CURLE_WRITE_ERROR;
      job->error =
          "reply body larger than " + std::to_string(job->max_body) + " bytes";
    } else if (result != CURLE_OK) {
      job->error = job->error_buffer[0] != '\0' ? job->error_buffer
                                                : curl_easy_strerror(result);
    }
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &job->status);
    char* location = nullptr;
    curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location);
    if (location != nullptr) job->redirect_url = location;
    curl_multi_remove_handle(multi_, easy);
    Release(job);
    Complete(job);
  }

  // Returns the job's handle to the idle list, cleared of its options.
  void Release(Job* job) {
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

  static void Complete(Job* job) {
    std::lock_guard<std::mutex> lock(job->mu);
    job->done = true;
    job->cv.notify_one();
  }

  static constexpr std::size_t kMaxIdleHandles = 8;

  const std::string user_agent_;
  CURLM* multi_ = nullptr;
  CURLSH* share_ = nullptr;
  std::mutex mu_;
  std::vector<Job*> pending_;  // guarded by mu_
  std::vector<CURL*> idle_;    // transport thread only
};

// ------------------------------------------------ once-per-process state

const ProxyConfig& Proxies() {
  static std::once_flag once;
  static ProxyConfig* config;
  std::call_once(
      once, [] { config = new ProxyConfig(ReadProxyConfig(std::getenv)); });
  return *config;
}

// Read and parsed on the first TLS exchange; the certificate text is gone
// once parsed.
const TrustAnchors& Trust() {
  static std::once_flag once;
  static TrustAnchors* trust;
  std::call_once(once, [] {
    trust = new TrustAnchors(LoadTrustStore(DefaultTrustSources(std::getenv)));
  });
  return *trust;
}

bool IsRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 ||
         status == 308;
}

}  // namespace

base::Error Exchange(const std::string& url, const std::string* post_body,
                     std::string* reply, const ExchangeOptions& options) {
  reply->clear();
  if (options.final_status != nullptr) *options.final_status = 0;
  const auto deadline =
      options.deadline != std::chrono::steady_clock::time_point{}
          ? options.deadline
          : std::chrono::steady_clock::now() + kTimeLimit;
  const ProxyConfig& proxies = Proxies();
  std::string target = url;
  for (int request = 1;; ++request) {
    Job job;
    job.url = target;
    job.post_body = post_body;
    job.fresh_connection = options.fresh_connection;
    job.max_body = options.max_body;

    // The proxy is chosen per request, so a redirect to another scheme or
    // host gets its own choice.
    CURLU* parsed = curl_url();
    if (parsed == nullptr) {
      return base::Error::Failure(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
    }
    CURLUcode parse = curl_url_set(parsed, CURLUPART_URL, target.c_str(), 0);
    char* scheme = nullptr;
    char* host = nullptr;
    if (parse == CURLUE_OK) {
      parse = curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0);
    }
    if (parse == CURLUE_OK) {
      parse = curl_url_get(parsed, CURLUPART_HOST, &host, 0);
    }
    if (parse == CURLUE_OK) {
      job.proxy = ChooseProxy(proxies, scheme, host);
      if (base::ToLowerAscii(scheme) == "https" ||
          base::ToLowerAscii(job.proxy).starts_with("https://")) {
        job.trust = &Trust();
      }
    }
    curl_free(scheme);
    curl_free(host);
    curl_url_cleanup(parsed);
    if (parse != CURLUE_OK)
      return base::Error::Failure(curl_url_strerror(parse));

    auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (remaining.count() <= 0) {
      return base::Error::Failure(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT));
    }
    job.timeout_ms = static_cast<long>(remaining.count());

    Transport::Instance().Run(&job);

    if (job.result != CURLE_OK) {
      // Bytes of a final reply's body count; a redirect reply's never do.
      if (job.final_headers && !IsRedirect(job.status)) {
        *reply = std::move(job.body);
        if (options.final_status != nullptr) *options.final_status = job.status;
      }
      return base::Error::Failure(job.error);
    }
    if (!IsRedirect(job.status)) {
      *reply = std::move(job.body);
      if (options.final_status != nullptr) *options.final_status = job.status;
      return base::Error();
    }
    if (request == kMaxRequests) {
      return base::Error::Failure(curl_easy_strerror(CURLE_TOO_MANY_REDIRECTS));
    }
    if (job.redirect_url.empty()) {
      return base::Error::Failure(
          "Redirect reply without a usable Location header");
    }
    target = job.redirect_url;
    if (job.status == 301 || job.status == 302 || job.status == 303) {
      post_body = nullptr;
    }
  }
}

}  // namespace net
