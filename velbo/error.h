// velbo uses the settings library's error value everywhere.
#ifndef VELBO_ERROR_H_
#define VELBO_ERROR_H_

#include "tesma/error.h"

namespace velbo {
using tesma::Error;
}  // namespace velbo

#endif  // VELBO_ERROR_H_
