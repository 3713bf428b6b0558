#pragma once
// Wall-clock instants that keep the zone offset they were read with, so a
// time the service sent prints in its own offset. The zero value is
// 0001-01-01T00:00:00Z.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qh {

class Time {
 public:
  Time() = default;
  static Time fromUnix(int64_t seconds, int32_t nanos = 0, int32_t offsetSeconds = 0);
  static Time now();

  bool isZero() const { return unixSeconds_ == kZeroUnix && nanos_ == 0; }
  int64_t unixSeconds() const { return unixSeconds_; }
  int32_t nanos() const { return nanos_; }
  int32_t offsetSeconds() const { return offsetSeconds_; }
  Time inUTC() const { return fromUnix(unixSeconds_, nanos_, 0); }
  Time addSeconds(int64_t seconds) const { return fromUnix(unixSeconds_ + seconds, nanos_, offsetSeconds_); }

  // "2006-01-02T15:04:05Z07:00"
  std::string rfc3339() const;
  // The same with the fraction of a second, trailing zeros removed.
  std::string rfc3339Nano() const;
  // "2006-01-02 15:04:05" in the time's own offset.
  std::string dateTime() const;

  // Accepts "2006-01-02T15:04:05[.fraction](Z|±hh:mm)"; "t" and "z" too.
  static Result<Time> parseRFC3339(std::string_view text);

  // Instants compare by the moment, not by the offset.
  auto operator<=>(const Time& o) const {
    if (auto c = unixSeconds_ <=> o.unixSeconds_; c != 0) return c;
    return nanos_ <=> o.nanos_;
  }
  bool operator==(const Time& o) const { return unixSeconds_ == o.unixSeconds_ && nanos_ == o.nanos_; }

  static constexpr int64_t kZeroUnix = -62135596800;

 private:
  std::string format(bool withFraction, bool dateTimeForm) const;
  int64_t unixSeconds_ = kZeroUnix;
  int32_t nanos_ = 0;
  int32_t offsetSeconds_ = 0;
};

}  // namespace qh
