// Abstract receiver of epoch times (the raw decoder paces file replay by them).
#pragma once

#include "platform/kernel/Gps_Time.h"

class TimeDispatcherFunction {
 public:
  virtual ~TimeDispatcherFunction() = default;
  // A new epoch time.
  virtual void OnEpochTime(Gps_Time t) = 0;
};
