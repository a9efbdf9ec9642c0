#include "platform/clock.h"

#include <chrono>
#include <cstdio>

namespace zelvo {

std::string utcTimestamp(std::int64_t unixMilliseconds) {
    using namespace std::chrono;
    // Rounded down also before 1970, so that the milliseconds are never negative.
    const sys_time<milliseconds> time{milliseconds{unixMilliseconds}};
    const sys_days day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss<milliseconds> clock{time - day};
    char text[40];
    std::snprintf(
        text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
        static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
        static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
    return text;
}

std::string utcTimestampNow() {
    return utcTimestamp(utcMillisecondsNow());
}

} // namespace zelvo
