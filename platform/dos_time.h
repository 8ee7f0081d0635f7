// The MS-DOS date and time fields of ZIP records and of the file look-up:
// date = (year - 1980) << 9 | month << 5 | day, time = hour << 11 | minute << 5
// | second / 2. Years 1980 to 2107 fit.
#pragma once
#include <cstdint>

namespace ombrex {

inline uint16_t packDosDate(int year, int month, int day) {
    return uint16_t(((year - 1980) << 9) | (month << 5) | day);
}
inline uint16_t packDosTime(int hour, int minute, int second) {
    return uint16_t((hour << 11) | (minute << 5) | (second / 2));
}

}  // namespace ombrex
