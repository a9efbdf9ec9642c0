#pragma once
// The texts hxcv shows for its faults, in English or in Japanese (UTF-8). Pure functions.

#include "image/srecord_reader.h"
#include "tools/hxcv/range_image.h"

#include <string>

namespace zelvo::hxcv {

enum class Language { English, Japanese };

/// The fault's description, without the file name and line number in front.
std::string faultText(const Fault& fault, Language language);

/// Why a -ran value was refused.
std::string rangeErrorText(RangeError error, Language language);

} // namespace zelvo::hxcv
