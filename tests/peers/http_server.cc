#include "tests/peers/http_server.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <zlib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "tests/peers/net.h"

namespace peers {

using internal::EqualsIgnoreCase;

std::optional<std::string> FindHeader(const Headers& headers,
                                      std::string_view name) {
  for (const Header& h : headers) {
    if (EqualsIgnoreCase(h.name, name)) return h.value;
  }
  return std::nullopt;
}

std::string Request::GetHeader(std::string_view name) const {
  return FindHeader(headers, name).value_or("");
}

bool Request::HasHeader(std::string_view name) const {
  return FindHeader(headers, name).has_value();
}

Response Response::Text(int status, std::string body,
                        std::string content_type) {
  Response r;
  r.status = status;
  r.headers.push_back({"Content-Type", std::move(content_type)});
  r.body = std::move(body);
  return r;
}

Response Response::Redirect(int status, std::string location) {
  Response r;
  r.status = status;
  r.headers.push_back({"Location", std::move(location)});
  return r;
}

namespace {

[[noreturn]] void DieTls(const std::string& what) {
  std::fprintf(stderr, "test peer: %s\n", what.c_str());
  ERR_print_errors_fp(stderr);
  std::abort();
}

std::string Gzip(std::string_view data) {
  z_stream zs{};
  // 16 + 15 window bits: a gzip wrapper instead of zlib's.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + 15, 8,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    std::fprintf(stderr, "test peer: deflateInit2 failed\n");
    std::abort();
  }
  std::string out(deflateBound(&zs, data.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  if (rc != Z_STREAM_END) {
    std::fprintf(stderr, "test peer: deflate failed\n");
    std::abort();
  }
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// The status line and the headers every reply shape starts with: the
// response's own headers, and Content-Encoding when the body goes gzipped.
std::string StatusLineAndHeaders(const Response& response) {
  std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " +
                    internal::ReasonPhrase(response.status) + "\r\n";
  for (const Header& h : response.headers) {
    out += h.name + ": " + h.value + "\r\n";
  }
  if (response.gzip) out += "Content-Encoding: gzip\r\n";
  return out;
}

std::string Chunk(std::string_view body, std::size_t chunk_size) {
  if (chunk_size == 0) chunk_size = body.size() > 0 ? body.size() : 1;
  std::string out;
  for (std::size_t at = 0; at < body.size(); at += chunk_size) {
    std::size_t n = std::min(chunk_size, body.size() - at);
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", n);
    out += size;
    out.append(body.substr(at, n));
    out += "\r\n";
  }
  out += "0\r\n\r\n";
  return out;
}

// Sends `body` and then `repeat` for ever, gzip-compressed when `gzip`, in
// chunks when `chunked`, until a write fails or the server stops.
void SendEndless(internal::Stream& stream, const internal::ServerCore& core,
                 const std::string& body, const std::string& repeat, bool gzip,
                 bool chunked) {
  auto send = [&](std::string_view piece) {
    if (piece.empty()) return true;
    if (!chunked) return stream.Write(piece);
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    return stream.Write(std::string(size) + std::string(piece) + "\r\n");
  };
  // At least 64 KiB of plain text per round, so compression has room.
  std::string round;
  while (round.size() < 64 * 1024 && !repeat.empty()) round += repeat;
  if (!gzip) {
    if (!send(body)) return;
    while (!core.stopping() && send(round)) {
    }
    return;
  }
  z_stream zs{};
  if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + 15, 9,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    return;
  }
  std::string out(64 * 1024, '\0');
  // Compresses `in` and sends whatever output comes.
  auto deflate_and_send = [&](std::string_view in) {
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    do {
      zs.next_out = reinterpret_cast<Bytef*>(out.data());
      zs.avail_out = static_cast<uInt>(out.size());
      if (deflate(&zs, Z_NO_FLUSH) == Z_STREAM_ERROR) return false;
      if (!send(std::string_view(out.data(), out.size() - zs.avail_out))) {
        return false;
      }
    } while (zs.avail_out == 0);
    return true;
  };
  if (deflate_and_send(body)) {
    while (!core.stopping() && deflate_and_send(round)) {
    }
  }
  deflateEnd(&zs);
}

class TlsStream : public internal::Stream {
 public:
  explicit TlsStream(SSL* ssl) : ssl_(ssl) {}
  long Read(char* data, std::size_t n) override {
    std::size_t got = 0;
    int rc = SSL_read_ex(ssl_, data, n, &got);
    if (rc == 1) return static_cast<long>(got);
    return SSL_get_error(ssl_, rc) == SSL_ERROR_ZERO_RETURN ? 0 : -1;
  }
  bool Write(std::string_view data) override {
    while (!data.empty()) {
      std::size_t put = 0;
      if (SSL_write_ex(ssl_, data.data(), data.size(), &put) != 1) {
        return false;
      }
      data.remove_prefix(put);
    }
    return true;
  }

 private:
  SSL* ssl_;
};

bool WantsClose(const Request& request) {
  std::string connection = internal::ToLower(request.GetHeader("Connection"));
  if (connection.find("close") != std::string::npos) return true;
  if (request.version == "HTTP/1.0") {
    return connection.find("keep-alive") == std::string::npos;
  }
  return false;
}

}  // namespace

struct HttpServer::Rep {
  explicit Rep(Loopback where)
      : core(where == Loopback::kIpv6), ipv6(where == Loopback::kIpv6) {}

  internal::ServerCore core;
  bool ipv6;
  SSL_CTX* ctx = nullptr;
  mutable std::mutex mu;
  Handler handler;
  std::vector<Request> requests;
  std::atomic<std::size_t> handshakes{0};
  std::atomic<std::size_t> resumed{0};

  void Serve(int fd, std::size_t index);
  void ServeRequests(internal::Stream& stream, int fd, SSL* ssl,
                     std::size_t index);
};

void HttpServer::Rep::Serve(int fd, std::size_t index) {
  if (ctx == nullptr) {
    internal::PlainStream stream(fd);
    ServeRequests(stream, fd, nullptr, index);
    return;
  }
  SSL* ssl = SSL_new(ctx);
  if (ssl == nullptr) return;
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) == 1) {
    handshakes.fetch_add(1);
    if (SSL_session_reused(ssl) == 1) resumed.fetch_add(1);
    TlsStream stream(ssl);
    ServeRequests(stream, fd, ssl, index);
  }
  SSL_free(ssl);
  // The error queue is per thread; clear what failed handshakes left.
  ERR_clear_error();
}

void HttpServer::Rep::ServeRequests(internal::Stream& stream, int fd, SSL* ssl,
                                    std::size_t index) {
  internal::Reader reader(stream);
  for (std::size_t n = 0;; ++n) {
    std::string head_text;
    if (!reader.ReadHead(&head_text)) return;
    internal::Head head;
    if (!internal::ParseHead(head_text, &head)) {
      stream.Write(
          "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n"
          "Connection: close\r\n\r\n");
      return;
    }
    Request request;
    request.method = head.first;
    request.target = head.second;
    request.version = head.third;
    request.headers = std::move(head.headers);
    request.host = request.GetHeader("Host");
    request.connection = index;
    request.index_on_connection = n;
    std::optional<std::string> expect = FindHeader(request.headers, "Expect");
    if (expect && EqualsIgnoreCase(*expect, "100-continue") &&
        request.version == "HTTP/1.1") {
      if (!stream.Write("HTTP/1.1 100 Continue\r\n\r\n")) return;
    }
    if (!internal::ReadBody(reader, request.headers, &request.body,
                            &request.chunked)) {
      return;
    }
    Handler current;
    {
      std::lock_guard<std::mutex> lock(mu);
      requests.push_back(request);
      current = handler;
    }
    Response response = current ? current(request) : Response{};

    if (response.delay_before_headers.count() > 0 &&
        core.WaitForStop(response.delay_before_headers)) {
      return;
    }
    if (response.raw) {
      stream.Write(*response.raw);
      return;
    }
    if (response.endless_header) {
      if (stream.Write("HTTP/1.1 " + std::to_string(response.status) +
                       " OK\r\nX-Endless: ")) {
        SendEndless(stream, core, "", *response.endless_header,
                    /*gzip=*/false, /*chunked=*/false);
      }
      return;
    }
    if (response.endless) {
      std::string out = StatusLineAndHeaders(response);
      if (response.chunked) out += "Transfer-Encoding: chunked\r\n";
      out += "Connection: close\r\n\r\n";
      if (stream.Write(out)) {
        SendEndless(stream, core, response.body, *response.endless,
                    response.gzip, response.chunked);
      }
      return;
    }

    std::string wire_body =
        response.gzip ? Gzip(response.body) : std::move(response.body);
    std::size_t content_length = wire_body.size();
    if (response.chunked) wire_body = Chunk(wire_body, response.chunk_size);
    bool close = response.close_after || WantsClose(request);
    bool no_body = request.method == "HEAD" || response.status == 204 ||
                   response.status == 304 ||
                   (response.status >= 100 && response.status < 200);

    std::string out = StatusLineAndHeaders(response);
    if (response.status != 204 &&
        !(response.status >= 100 && response.status < 200)) {
      if (response.chunked) {
        out += "Transfer-Encoding: chunked\r\n";
      } else if (!FindHeader(response.headers, "Content-Length")) {
        out += "Content-Length: " + std::to_string(content_length) + "\r\n";
      }
    }
    if (close && !FindHeader(response.headers, "Connection")) {
      out += "Connection: close\r\n";
    }
    out += "\r\n";
    if (no_body) wire_body.clear();

    if (response.stall_after_bytes || response.reset_after_bytes) {
      std::size_t keep = response.stall_after_bytes
                             ? *response.stall_after_bytes
                             : *response.reset_after_bytes;
      out.append(wire_body, 0, std::min(keep, wire_body.size()));
      if (!stream.Write(out)) return;
      if (response.stall_after_bytes) {
        core.WaitForStop();
      } else {
        core.Abort(fd);
      }
      return;
    }
    // Small replies go out in one write, so a client sees head and body
    // together; large bodies are written straight from their buffer.
    if (wire_body.size() <= 64 * 1024) {
      out += wire_body;
      if (!stream.Write(out)) return;
    } else if (!stream.Write(out) || !stream.Write(wire_body)) {
      return;
    }
    if (close) {
      if (ssl != nullptr) SSL_shutdown(ssl);
      return;
    }
  }
}

HttpServer::HttpServer(Loopback where) : rep_(std::make_unique<Rep>(where)) {
  rep_->core.Start(
      [rep = rep_.get()](int fd, std::size_t index) { rep->Serve(fd, index); });
}

HttpServer::HttpServer(const CertKey& tls, TlsVersions versions, Loopback where)
    : rep_(std::make_unique<Rep>(where)) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr) DieTls("SSL_CTX_new");
  switch (versions) {
    case TlsVersions::kAny:
      break;
    case TlsVersions::kTls12Only:
      SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
      SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
      break;
    case TlsVersions::kTls13Only:
      SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
      break;
    case TlsVersions::kNoCommonCipher:
      // OpenSSL offers the cipher suites without encryption only at
      // security level 0.
      SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
      SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
      if (SSL_CTX_set_cipher_list(ctx, "eNULL:@SECLEVEL=0") != 1) {
        DieTls("SSL_CTX_set_cipher_list");
      }
      break;
  }
  BIO* cert_bio = BIO_new_mem_buf(tls.cert_pem.data(),
                                  static_cast<int>(tls.cert_pem.size()));
  X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
  BIO_free(cert_bio);
  if (cert == nullptr || SSL_CTX_use_certificate(ctx, cert) != 1) {
    DieTls("bad server certificate");
  }
  X509_free(cert);
  BIO* key_bio =
      BIO_new_mem_buf(tls.key_pem.data(), static_cast<int>(tls.key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  BIO_free(key_bio);
  if (key == nullptr || SSL_CTX_use_PrivateKey(ctx, key) != 1 ||
      SSL_CTX_check_private_key(ctx) != 1) {
    DieTls("bad server key");
  }
  EVP_PKEY_free(key);
  rep_->ctx = ctx;
  rep_->core.Start(
      [rep = rep_.get()](int fd, std::size_t index) { rep->Serve(fd, index); });
}

HttpServer::~HttpServer() {
  Stop();
  if (rep_->ctx != nullptr) SSL_CTX_free(rep_->ctx);
}

std::uint16_t HttpServer::port() const { return rep_->core.port(); }

bool HttpServer::tls() const { return rep_->ctx != nullptr; }

std::string HttpServer::url() const {
  return std::string(tls() ? "https" : "http") + "://" +
         (rep_->ipv6 ? "[::1]" : "127.0.0.1") + ":" + std::to_string(port());
}

void HttpServer::SetHandler(Handler handler) {
  std::lock_guard<std::mutex> lock(rep_->mu);
  rep_->handler = std::move(handler);
}

std::vector<Request> HttpServer::requests() const {
  std::lock_guard<std::mutex> lock(rep_->mu);
  return rep_->requests;
}

std::size_t HttpServer::request_count() const {
  std::lock_guard<std::mutex> lock(rep_->mu);
  return rep_->requests.size();
}

void HttpServer::ClearRequests() {
  std::lock_guard<std::mutex> lock(rep_->mu);
  rep_->requests.clear();
}

std::size_t HttpServer::connections_accepted() const {
  return rep_->core.accepted();
}

std::size_t HttpServer::tls_handshakes() const {
  return rep_->handshakes.load();
}

std::size_t HttpServer::resumed_tls_handshakes() const {
  return rep_->resumed.load();
}

void HttpServer::Stop() { rep_->core.Stop(); }

}  // namespace peers
