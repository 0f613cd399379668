// The error value every fallible operation of tesma and velbo returns.
#ifndef BASE_ERROR_H_
#define BASE_ERROR_H_

#include <string>
#include <utility>

namespace base {

// Absent (the default) means success; present means failure and carries a
// message. A failure may carry an empty message: a remote reply can report a
// failure without saying why, and that empty text is passed on unchanged.
//
// An Error is a plain value; distinct objects may be used from several threads.
class Error {
 public:
  // Success.
  Error() = default;
  // A failure with the given message (possibly empty).
  static Error Failure(std::string message) {
    return Error(std::move(message));
  }

  bool ok() const { return !failed_; }
  // The failure's message; empty on success.
  const std::string& message() const { return message_; }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  explicit Error(std::string message)
      : failed_(true), message_(std::move(message)) {}

  bool failed_ = false;
  std::string message_;
};

}  // namespace base

#endif  // BASE_ERROR_H_
