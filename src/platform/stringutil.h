// Small string helpers.
#pragma once

#include <string>

namespace zr {

// A copy of `text` with every character lower-cased by std::tolower (as an
// unsigned char) under the global locale.
std::string toLowerCase(const std::string& text);

} // namespace zr
