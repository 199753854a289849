#pragma once
// The English names that mail protocols write in dates (RFC 5322 headers, IMAP date-times),
// whatever the process's locale says.
#include <array>
#include <string_view>

namespace larkpost {

inline constexpr std::array<std::string_view, 12> kMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Sunday first, as `tm_wday` counts.
inline constexpr std::array<std::string_view, 7> kWeekdayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

}  // namespace larkpost
