#pragma once
// How often and how patiently a failed part or completion is tried again.

#include <chrono>

#include "base/context.h"
#include "base/error.h"

namespace qh::uploader {

struct RetryConfig {
  int MaxRetries = 5;  // attempts after the first
  std::chrono::nanoseconds InitialWait = std::chrono::seconds(1);
  std::chrono::nanoseconds MaxWait = std::chrono::seconds(30);
  double Multiplier = 2.0;

  // The wait before retry n + 1: InitialWait for n <= 0, else InitialWait
  // multiplied n times by Multiplier (each step truncated to whole
  // nanoseconds), and MaxWait as soon as a step passes it.
  std::chrono::nanoseconds calculateWait(int n) const;

  // Before attempt i (from 0): the context's error when it has ended, else,
  // for i >= 1, the wait calculateWait(i - 1) unless the context ends first.
  Error awaitAttempt(const Context& ctx, int attempt) const;
};

}  // namespace qh::uploader
