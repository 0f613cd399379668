// A stand-in for the public address-echo endpoint.
#ifndef VELBO_TESTS_PEERS_ADDRESS_ECHO_H_
#define VELBO_TESTS_PEERS_ADDRESS_ECHO_H_

#include <cstddef>
#include <mutex>
#include <string>

#include "tests/peers/http_server.h"

namespace peers {

// Answers every GET with a status (200 unless set) and a configurable text
// body ("203.0.113.7\n" by default), and anything else with 405. Plug it
// into an HttpServer with server.SetHandler(echo.AsHandler()); it must
// outlive the server.
//
// Thread-safe: every method may be called from any thread.
class AddressEcho {
 public:
  AddressEcho() = default;
  explicit AddressEcho(std::string body) : body_(std::move(body)) {}

  // The body later GETs are answered with, sent as is.
  void SetBody(std::string body);
  std::string body() const;
  // The status later GETs are answered with.
  void SetStatus(int status);
  // GETs answered so far.
  std::size_t request_count() const;

  Response Handle(const Request& request);
  // A Handler calling Handle() on this object.
  Handler AsHandler();

 private:
  mutable std::mutex mu_;
  std::string body_ = "203.0.113.7\n";
  int status_ = 200;
  std::size_t count_ = 0;
};

}  // namespace peers

#endif  // VELBO_TESTS_PEERS_ADDRESS_ECHO_H_
