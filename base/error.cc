#include "base/error.h"

namespace base {

const char* ErrorKindName(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kNetwork:
      return "network";
    case ErrorKind::kTimeout:
      return "timeout";
    case ErrorKind::kTooLarge:
      return "too large";
    case ErrorKind::kMalformedReply:
      return "malformed reply";
    case ErrorKind::kRefused:
      return "refused";
    case ErrorKind::kLoginRefused:
      return "login refused";
    case ErrorKind::kRecordMissing:
      return "record missing";
    case ErrorKind::kRateLimited:
      return "rate limited";
    case ErrorKind::kAccountLimited:
      return "account limited";
    case ErrorKind::kSettings:
      return "settings";
  }
  return "unknown";
}

}  // namespace base
