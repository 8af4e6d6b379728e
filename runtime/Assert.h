// Violated preconditions: raised as an exception carrying the text, so callers and tests can
// tell a programming error from a run-time failure.
#pragma once

#include <stdexcept>
#include <string>

class TAssertionFailed : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

inline void FFAssert(bool ACondition, const char* AMessage) {
  if (!ACondition) throw TAssertionFailed(AMessage);
}
