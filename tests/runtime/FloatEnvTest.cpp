/*
 * Checks that TFloatEnvGuard, on leaving its scope, undoes a changed rounding mode and an enabled
 * divide-by-zero trap.
 */
#include <gtest/gtest.h>

#include <cfenv>

#include "runtime/FloatEnv.h"

namespace {

TEST(FloatEnvGuard, RestoresRoundingAndExceptionMasks) {
  const int rounding = fegetround();
  {
    TFloatEnvGuard guard;
    fesetround(FE_UPWARD);
    feenableexcept(FE_DIVBYZERO);
  }
  EXPECT_EQ(fegetround(), rounding);
  EXPECT_EQ(fegetexcept() & FE_DIVBYZERO, 0);
}

}  // namespace
