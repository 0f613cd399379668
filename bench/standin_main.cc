// velbo_bench_standin: the HTTPS side of one client in the side-by-side
// benchmark (bench/side_by_side.sh). Run inside the client's own network
// namespace, it listens on 127.0.0.1:443 and answers for both fixed host
// names, api.ipify.org and dnsapi.cn, with one certificate issued by a
// throwaway CA:
//
//   - any GET to api.ipify.org: the address as bare text (the address check);
//   - POST /Record.List and /Record.Ddns to dnsapi.cn: the fake dnspod::DNSPod
//   record
//     API, stateful, so later listings show the updated value;
//   - any other request to dnsapi.cn: an update in the plain "GET a path"
//     style of generic dynamic-DNS clients, answered "good ADDRESS".
//
// It writes the CA certificate to --ca-file, prints "ready" on standard
// output once listening, and then one line per request on standard output:
//
//   request KIND conn=N handshakes=H METHOD HOST TARGET -> STATUS [code C] |
//       [FIELD=VALUE]...
//
// KIND is check, list, update or other; N is the 0-based TLS connection the
// request came on and H the TLS handshakes completed so far, so the harness
// counts handshakes per client; the fields are those of a form body, the
// credentials left out. It runs until SIGINT or SIGTERM.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/peers/address_echo.h"
#include "tests/peers/fake_dnspod.h"
#include "tests/peers/http_server.h"
#include "tests/peers/net.h"
#include "tests/peers/test_ca.h"

namespace peers {
namespace {

const char kUsage[] =
    "usage: velbo_bench_standin --ca-file FILE --domain DOMAIN [--prefix "
    "P]...\n"
    "         [--address A] [--record-value V] [--port N]\n"
    "  --ca-file       where to write the throwaway CA certificate (PEM)\n"
    "  --domain        the dnspod::DNSPod domain to serve\n"
    "  --prefix        a host name inside it with an A record (default www)\n"
    "  --address       the address the check answers (default 203.0.113.7)\n"
    "  --record-value  the records' starting value (default 192.0.2.1)\n"
    "  --port          the port to listen on at 127.0.0.1 (default 443)\n";

constexpr char kProbeHost[] = "api.ipify.org";
constexpr char kApiHost[] = "dnsapi.cn";

struct Options {
  std::string ca_file;
  std::string domain;
  std::vector<std::string> prefixes;
  std::string address = "203.0.113.7";
  std::string record_value = "192.0.2.1";
  int port = 443;
};

bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    std::string_view flag = argv[i];
    if (i + 1 >= argc) return false;
    std::string value = argv[++i];
    if (flag == "--ca-file") {
      options->ca_file = value;
    } else if (flag == "--domain") {
      options->domain = value;
    } else if (flag == "--prefix") {
      options->prefixes.push_back(value);
    } else if (flag == "--address") {
      options->address = value;
    } else if (flag == "--record-value") {
      options->record_value = value;
    } else if (flag == "--port") {
      options->port = std::atoi(value.c_str());
      if (options->port <= 0 || options->port > 65535) return false;
    } else {
      return false;
    }
  }
  if (options->prefixes.empty()) options->prefixes.push_back("www");
  return !options->ca_file.empty() && !options->domain.empty();
}

// The Host header without a port.
std::string HostName(const Request& request) {
  std::string host = request.host;
  std::size_t colon = host.rfind(':');
  if (colon != std::string::npos && host.find(']') == std::string::npos) {
    host.resize(colon);
  }
  return host;
}

// dnspod::DNSPod's status code in a reply body, or "" when it has none.
std::string DnspodCode(const std::string& body) {
  std::size_t at = body.find("\"code\":\"");
  if (at == std::string::npos) return "";
  at += 8;
  return body.substr(at, body.find('"', at) - at);
}

// A listing narrowed as the service narrows it when asked: only the records
// named by the form's "sub_domain", at most "length" of them. Without either
// field the listing is the fake's own.
Response FilterListing(const FakeDnspod& dnspod, const Request& request,
                       Response listing) {
  std::string domain, sub_domain;
  long length = -1;
  for (const auto& [name, value] : DecodeForm(request.body)) {
    if (name == "domain") domain = value;
    if (name == "sub_domain") sub_domain = value;
    if (name == "length") length = std::atol(value.c_str());
  }
  if (sub_domain.empty() && length < 0) return listing;
  std::vector<DnspodRecord> records;
  for (const DnspodRecord& record : dnspod.Records(domain)) {
    if (!sub_domain.empty() && record.name != sub_domain) continue;
    if (length >= 0 && records.size() >= static_cast<std::size_t>(length)) {
      break;
    }
    records.push_back(record);
  }
  listing.body = ListingJson(records);
  return listing;
}

// Copies bytes one way until either side ends, then shuts both down so the
// opposite pump ends too.
void Pump(int from, int to) {
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(from, buf, sizeof buf);
    if (n <= 0) break;
    ssize_t off = 0;
    while (off < n) {
      ssize_t put = ::write(to, buf + off, n - off);
      if (put <= 0) break;
      off += put;
    }
    if (off < n) break;
  }
  ::shutdown(from, SHUT_RDWR);
  ::shutdown(to, SHUT_RDWR);
}

// Listens on 127.0.0.1:`port` and relays each connection to the HTTPS
// server's ephemeral port (the peers' server picks its own port; TLS ends
// there, so its handshake count is the clients'). Runs until the process
// ends.
void Relay(int listen_fd, std::uint16_t server_port) {
  for (;;) {
    int client = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR) continue;
      return;
    }
    int upstream = internal::ConnectLoopback(server_port);
    if (upstream < 0) {
      ::close(client);
      continue;
    }
    int one = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::thread([client, upstream] {
      std::thread back(Pump, upstream, client);
      Pump(client, upstream);
      back.join();
      ::close(client);
      ::close(upstream);
    }).detach();
  }
}

int Listen(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, 64) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int Run(const Options& options) {
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  TestCa ca;
  if (base::Error error = ca.WriteCertFile(options.ca_file); !error.ok()) {
    std::fprintf(stderr, "velbo_bench_standin: %s\n", error.message().c_str());
    return 1;
  }

  AddressEcho echo(options.address);
  FakeDnspod dnspod;
  dnspod.SetStateful(true);
  std::vector<DnspodRecord> records;
  int id = 1000001;
  for (const std::string& prefix : options.prefixes) {
    records.push_back(
        ARecord(std::to_string(id++), prefix, options.record_value));
  }
  records.push_back(ARecord(std::to_string(id++), "mail", "192.0.2.25"));
  dnspod.SetRecords(options.domain, records);

  HttpServer server(ca.Issue({kProbeHost, kApiHost}, {}));
  std::mutex out_mu;
  server.SetHandler([&](const Request& request) {
    std::string host = HostName(request);
    std::string kind = "other";
    Response response;
    if (host == kProbeHost && request.method == "GET") {
      kind = "check";
      response = echo.Handle(request);
    } else if (host == kApiHost && request.method == "POST" &&
               (request.target == "/Record.List" ||
                request.target == "/Record.Ddns")) {
      kind = request.target == "/Record.List" ? "list" : "update";
      response = dnspod.Handle(request);
      if (kind == "list" && response.status == 200 &&
          DnspodCode(response.body) == "1") {
        response = FilterListing(dnspod, request, response);
      }
    } else if (host == kApiHost) {
      kind = "update";
      response = Response::Text(200, "good " + options.address);
    } else {
      response = Response::Text(404, "unknown host\n");
    }
    std::string code = DnspodCode(response.body);
    // The form fields that say what was asked (not the credentials).
    std::string fields;
    for (const auto& [name, value] : DecodeForm(request.body)) {
      if (name == "login_token" || name == "format") continue;
      fields += " " + name + "=" + value;
    }
    std::lock_guard<std::mutex> lock(out_mu);
    std::printf("request %s conn=%zu handshakes=%zu %s %s %s -> %d%s%s |%s\n",
                kind.c_str(), request.connection, server.tls_handshakes(),
                request.method.c_str(), host.c_str(), request.target.c_str(),
                response.status, code.empty() ? "" : " code ", code.c_str(),
                fields.c_str());
    std::fflush(stdout);
    return response;
  });

  int listen_fd = Listen(options.port);
  if (listen_fd < 0) {
    std::fprintf(stderr, "velbo_bench_standin: cannot listen on port %d: %s\n",
                 options.port, std::strerror(errno));
    return 1;
  }
  std::thread(Relay, listen_fd, server.port()).detach();
  std::printf("ready\n");
  std::fflush(stdout);

  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  // Relayed connections are left to the end of the process; the server
  // stops and joins its own threads as it goes out of scope.
  ::close(listen_fd);
  return 0;
}

}  // namespace
}  // namespace peers

int main(int argc, char** argv) {
  peers::Options options;
  if (!peers::ParseOptions(argc, argv, &options)) {
    std::fputs(peers::kUsage, stderr);
    return 2;
  }
  return peers::Run(options);
}
