// The 16-bit float of OpenEXR (sign, 5-bit exponent, 10-bit fraction),
// converted to and from float by its own library, rounding to nearest even.
// Every file that needs `half` includes this header, never Imath directly.
#pragma once

#include <Imath/half.h>
