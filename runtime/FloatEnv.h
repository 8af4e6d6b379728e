// Saves the floating-point environment (exception masks, rounding) and restores it on scope
// exit; wrapped around encoder opening, where codec libraries may change it.
#pragma once

#include <cfenv>

class TFloatEnvGuard {
 public:
  TFloatEnvGuard() { FSaved = fegetenv(&FEnv) == 0; }
  ~TFloatEnvGuard() {
    if (FSaved) fesetenv(&FEnv);
  }
  TFloatEnvGuard(const TFloatEnvGuard&) = delete;
  TFloatEnvGuard& operator=(const TFloatEnvGuard&) = delete;

 private:
  fenv_t FEnv;
  bool FSaved;
};
