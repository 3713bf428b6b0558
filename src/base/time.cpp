/*
 * Converts between instants and their RFC 3339 or plain date-time text. An instant is held as Unix
 * seconds, nanoseconds from 0 to 999999999 and a zone offset in seconds, which is added when text
 * is made and subtracted when it is parsed. now and parseRFC3339 both build their result through
 * fromUnix, which brings the nanoseconds into range, and the three text forms share format.
 * Divisions that may meet times before 1970 round down, not toward zero.
 */
#include "base/time.h"

#include <chrono>
#include <cstdio>

#include "base/format.h"

namespace qh {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so a leap day comes last and January and February belong to the
  // year before. 1970-01-01 becomes year 1969, giving era 4, yoe 369, doy 306 and doe 135080; 4 *
  // 146097 + 135080 - 719468 is 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // With March as month 0, (153 * month + 2) / 5 is the number of days before that month: 0, 31,
  // 61 and so on.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The corrections take out the leap days before this day, so that dividing by 365 gives the year
  // of the era.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

// Rounds down for negative values: floorDiv(-1, 86400) is -1 where plain division gives 0, so one
// second before 1970 falls on the day before, at 23:59:59.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

bool digits(std::string_view s, size_t at, size_t n, int& value) {
  if (at + n > s.size()) return false;
  value = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

Time Time::fromUnix(int64_t seconds, int32_t nanos, int32_t offsetSeconds) {
  Time t;
  // Nanoseconds outside one second are carried over: 5 seconds and -1 nanoseconds become 4 seconds
  // and 999999999.
  seconds += floorDiv(nanos, 1000000000);
  nanos = static_cast<int32_t>(nanos - floorDiv(nanos, 1000000000) * 1000000000);
  t.unixSeconds_ = seconds;
  t.nanos_ = nanos;
  t.offsetSeconds_ = offsetSeconds;
  return t;
}

Time Time::now() {
  auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return fromUnix(floorDiv(ns, 1000000000), static_cast<int32_t>(ns - floorDiv(ns, 1000000000) * 1000000000));
}

std::string Time::format(bool withFraction, bool dateTimeForm) const {
  int64_t local = unixSeconds_ + offsetSeconds_;
  int64_t days = floorDiv(local, 86400);
  int64_t secOfDay = local - days * 86400;
  int64_t y;
  unsigned m, d;
  civilFromDays(days, y, m, d);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u%c%02lld:%02lld:%02lld", static_cast<long long>(y), m, d,
                dateTimeForm ? ' ' : 'T', static_cast<long long>(secOfDay / 3600),
                static_cast<long long>(secOfDay / 60 % 60), static_cast<long long>(secOfDay % 60));
  std::string out = buf;
  if (dateTimeForm) return out;
  // Trailing zeros are cut, so 500000000 prints as ".5"; zero must be skipped, or a bare "." would
  // be left.
  if (withFraction && nanos_ != 0) {
    std::snprintf(buf, sizeof buf, ".%09d", nanos_);
    std::string frac = buf;
    while (frac.back() == '0') frac.pop_back();
    out += frac;
  }
  if (offsetSeconds_ == 0) return out + "Z";
  // The sign is printed apart, so hours and minutes are taken from the absolute value: -5400 gives
  // "-01:30".
  int off = offsetSeconds_ < 0 ? -offsetSeconds_ : offsetSeconds_;
  std::snprintf(buf, sizeof buf, "%c%02d:%02d", offsetSeconds_ < 0 ? '-' : '+', off / 3600, off / 60 % 60);
  return out + buf;
}

std::string Time::rfc3339() const { return format(false, false); }
std::string Time::rfc3339Nano() const { return format(true, false); }
std::string Time::dateTime() const { return format(false, true); }

Result<Time> Time::parseRFC3339(std::string_view s) {
  auto bad = [&] { return errorf("parsing time %q: not in RFC 3339 form", s); };
  int year, month, day, hour, minute, second;
  // The length test comes before the separators are indexed, as indexing a string_view is
  // unchecked; 20 characters is the shortest form, ending in "Z".
  if (!digits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
      !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, hour) || s[13] != ':' ||
      !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second)) {
    return bad();
  }
  // February has 29 days here; the leap test below then refuses 1900-02-29 and accepts 2000-02-29.
  static const int monthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > monthDays[month - 1] || hour > 23 || minute > 59 || second > 59) {
    return bad();
  }
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && day == 29 && !leap) return bad();
  size_t i = 19;
  int32_t nanos = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t start = i;
    int64_t scale = 100000000;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // The first digit is worth 100000000, so ".25" gives 250000000. After nine digits scale is
      // 0, and further digits are read but dropped.
      if (scale > 0) nanos += static_cast<int32_t>((s[i] - '0') * scale);
      scale /= 10;
      ++i;
    }
    if (i == start) return bad();
  }
  int32_t offset = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh, om;
    if (!digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !digits(s, i + 4, 2, om) || oh > 23 ||
        om > 59) {
      return bad();
    }
    offset = (oh * 3600 + om * 60) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return bad();
  }
  // Text left over after the zone makes the whole input invalid.
  if (i != s.size()) return bad();
  int64_t local = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 + hour * 3600 +
                  minute * 60 + second;
  // The text gives local time: 01:00:00+01:00 on 1970-01-01 has local 3600 and offset 3600, which
  // is Unix second 0.
  return fromUnix(local - offset, nanos, offset);
}

}  // namespace qh
