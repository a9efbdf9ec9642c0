#pragma once

#include <cstdint>

namespace zelvo {

/// How a report is shown and what follows it.
enum class Severity : std::uint8_t {
    Info = 0,            ///< information icon, no decoration
    Error = 1,           ///< warning icon, "ERROR !!" prefix; the caller goes on
    Fatal = 2,           ///< prefix and appendix 280; the process ends
    FatalInOperation = 3 ///< prefix and appendix 281; the process ends
};

/// What is appended to the text of a result.
enum class Outcome : std::uint8_t { None = 0, Ok = 1, Ng = 2 };

enum class MessageIcon { Information, Warning };

enum class Language { English, Japanese };

} // namespace zelvo
