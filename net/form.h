// Form parameter sets and their "application/x-www-form-urlencoded" encoding.
#ifndef NET_FORM_H_
#define NET_FORM_H_

#include <map>
#include <string>
#include <vector>

namespace net {

// A form parameter set: name -> values. Names are unique and compared byte for
// byte; the map's order (ascending bytes) is the order on the wire.
using FormValues = std::map<std::string, std::vector<std::string>>;

// Returns the "application/x-www-form-urlencoded" body for `form`: for each
// name in ascending byte order and each of its values in list order, the
// escaped name, "=" and the escaped value, the pairs joined by "&". A name
// with no values emits nothing; an empty set gives "". Letters, digits and
// "-_.~" stand for themselves, a space becomes "+", every other byte "%XX"
// (upper-case hex). Never fails; safe from several threads.
std::string EncodeForm(const FormValues& form);

}  // namespace net

#endif  // NET_FORM_H_
