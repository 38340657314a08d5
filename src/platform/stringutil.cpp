/*
 * Lower-cases byte by byte; the unsigned char cast keeps negative chars within std::tolower's
 * valid range.
 */
#include "platform/stringutil.h"

#include <cctype>

namespace zr {

std::string toLowerCase(const std::string& text)
{
    std::string result(text);
    for (char& ch : result) {
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    return result;
}

} // namespace zr
