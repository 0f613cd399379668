// The error value every fallible operation of tesma and velbo returns.
#ifndef BASE_ERROR_H_
#define BASE_ERROR_H_

#include <string>
#include <utility>

namespace base {

// What kind of failure an error is: callers decide by the kind what to do
// next (try again on the next cycle, back off, give up), never by the text.
enum class ErrorKind {
  kNetwork,         // no usable reply: connection, name lookup, TLS, protocol
  kTimeout,         // a deadline passed before the work was done
  kTooLarge,        // a reply, a file or a decoded value beyond its bound
  kMalformedReply,  // a reply that is not what the protocol says it is
  kRefused,         // the service answered and refused the request
  kLoginRefused,    // the service refused the credential
  kRecordMissing,   // no record of the name and type sought
  kRateLimited,     // the service says too often or locked, for one record
  kAccountLimited,  // the service limits or locks the whole account a while
  kSettings,        // a settings or trust file that cannot be used
};

// Returns a short lower-case name of `kind` ("network", "login refused"),
// for detail texts and test output. Safe from several threads.
const char* ErrorKindName(ErrorKind kind);

// Absent (the default) means success; present means failure and carries a
// kind and a message. The message is the detail a person reads in detail
// mode: it is made where the failure arises, already cleared of secrets, and
// may be empty.
//
// An Error is a plain value; distinct objects may be used from several threads.
class Error {
 public:
  // Success.
  Error() = default;
  // A failure of `kind` with the given message (possibly empty).
  static Error Failure(ErrorKind kind, std::string message) {
    return Error(kind, std::move(message));
  }

  bool ok() const { return !failed_; }
  // The failure's kind; meaningless on success.
  ErrorKind kind() const { return kind_; }
  // The failure's message; empty on success.
  const std::string& message() const { return message_; }

  // Whether this is a failure of `kind`.
  bool Is(ErrorKind kind) const { return failed_ && kind_ == kind; }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  Error(ErrorKind kind, std::string message)
      : failed_(true), kind_(kind), message_(std::move(message)) {}

  bool failed_ = false;
  ErrorKind kind_ = ErrorKind::kNetwork;
  std::string message_;
};

}  // namespace base

#endif  // BASE_ERROR_H_
