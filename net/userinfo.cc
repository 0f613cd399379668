#include "net/userinfo.h"

namespace net {

namespace {

// Where the part MaskUserinfo hides begins in `url`, and where it ends (at
// the last "@"); npos when there is no "@".
std::size_t UserinfoBegin(std::string_view url, std::size_t at) {
  const std::size_t scheme_end = url.find("://");
  return scheme_end != std::string_view::npos && scheme_end < at
             ? scheme_end + 3
             : 0;
}

// `text` with every occurrence of `what` (not empty) replaced by `with`.
std::string ReplaceAll(std::string_view text, std::string_view what,
                       std::string_view with) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos;
       at = text.find(what, from)) {
    out += text.substr(from, at - from);
    out += with;
    from = at + what.size();
  }
  out += text.substr(from);
  return out;
}

}  // namespace

std::string MaskUserinfo(std::string_view url) {
  const std::size_t at = url.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  const std::size_t begin = UserinfoBegin(url, at);
  std::string masked(url.substr(0, begin));
  masked += "***";
  masked += url.substr(at);
  return masked;
}

std::string MaskUrlIn(std::string_view text, std::string_view url) {
  const std::size_t at = url.rfind('@');
  if (at == std::string_view::npos) return std::string(text);
  const std::string whole = ReplaceAll(text, url, MaskUserinfo(url));
  const std::size_t begin = UserinfoBegin(url, at);
  if (begin == at) return whole;
  return ReplaceAll(whole, url.substr(begin, at - begin), "***");
}

}  // namespace net
