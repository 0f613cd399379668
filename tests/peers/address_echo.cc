#include "tests/peers/address_echo.h"

#include <utility>

namespace peers {

void AddressEcho::SetBody(std::string body) {
  std::lock_guard<std::mutex> lock(mu_);
  body_ = std::move(body);
}

std::string AddressEcho::body() const {
  std::lock_guard<std::mutex> lock(mu_);
  return body_;
}

void AddressEcho::SetStatus(int status) {
  std::lock_guard<std::mutex> lock(mu_);
  status_ = status;
}

std::size_t AddressEcho::request_count() const {
  std::lock_guard<std::mutex> lock(mu_);
  return count_;
}

Response AddressEcho::Handle(const Request& request) {
  if (request.method != "GET") {
    return Response::Text(405, "method not allowed\n");
  }
  std::lock_guard<std::mutex> lock(mu_);
  ++count_;
  return Response::Text(status_, body_);
}

Handler AddressEcho::AsHandler() {
  return [this](const Request& request) { return Handle(request); };
}

}  // namespace peers
