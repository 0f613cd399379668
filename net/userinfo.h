// Keeping the user name and password a URL may carry out of messages.
#ifndef NET_USERINFO_H_
#define NET_USERINFO_H_

#include <string>
#include <string_view>

namespace net {

// Returns `url` with its user name and password replaced by "***":
// everything between "://" (or the start, when there is no "://") and the
// last "@" goes, so "http://user:p@ss@proxy:8080" becomes
// "http://***@proxy:8080". The last "@" anywhere, across "/", "?" and "#"
// too, because a proxy URL written by hand may hold an unescaped "@" or "/"
// in its password: hiding part of a host is harmless, showing part of a
// password is not. Without an "@" returns `url` unchanged. Safe from several
// threads.
std::string MaskUserinfo(std::string_view url);

// Returns `text` with every occurrence of `url` in it replaced by
// MaskUserinfo(url), and every other occurrence of the part MaskUserinfo
// hides (a text cut short may hold it without the rest of the URL): for
// error texts that may quote a URL as it was given. Safe from several
// threads.
std::string MaskUrlIn(std::string_view text, std::string_view url);

}  // namespace net

#endif  // NET_USERINFO_H_
