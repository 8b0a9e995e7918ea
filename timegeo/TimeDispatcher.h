// Hand-over of decoded epoch times to an object that did not produce them (the
// raw decoder paces the replay of recorded files by the epochs that the
// observation adapter hands on).
#pragma once

#include "platform/kernel/Gps_Time.h"
// TimeDispatcherFunction, the abstract receiver of epoch times, is a base of
// the kernel's SynchronReceiverSimulator and therefore lives with the kernel.
#include "platform/kernel/TimeDispatcherFunction.h"

// Holds one registered receiver of times and forwards every new time to it.
class TimeDispatcher {
 public:
  typedef void (TimeDispatcherFunction::*Callback)(Gps_Time);

  TimeDispatcher();
  TimeDispatcher(const TimeDispatcher& other) = default;
  TimeDispatcher& operator=(const TimeDispatcher& other) = default;
  virtual ~TimeDispatcher();

  // Replaces any earlier registration; there is only one.
  void Register(TimeDispatcherFunction* target, Callback callback);
  // Calls (target->*callback)(t) when both are set; otherwise nothing.
  virtual void NewTime(Gps_Time t);

 private:
  void Reset_Members();

  TimeDispatcherFunction* target;
  Callback callback;
};
