// The start-up banner.
#ifndef VELBO_WELCOME_H_
#define VELBO_WELCOME_H_

#include <string_view>

namespace velbo {

// Writes the five banner lines, with the distributor's web address, messaging
// number and mail address built in, to standard output, handing each line to
// the system before the next, so the banner is out before anything else
// happens. Write failures are ignored. Not meant to run beside other writers
// of standard output.
void Welcome();

}  // namespace velbo

#endif  // VELBO_WELCOME_H_
