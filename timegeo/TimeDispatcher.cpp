/*
 * Forwards each time synchronously through one stored object and member function pointer; the
 * object is not owned and must outlive its registration.
 */
#include "timegeo/TimeDispatcher.h"

TimeDispatcher::TimeDispatcher() : target(nullptr), callback(nullptr) {}

TimeDispatcher::~TimeDispatcher() { Reset_Members(); }

void TimeDispatcher::Register(TimeDispatcherFunction* t, Callback c) {
  target = t;
  callback = c;
}

void TimeDispatcher::NewTime(Gps_Time t) {
  if (target != nullptr && callback != nullptr) (target->*callback)(t);
}

void TimeDispatcher::Reset_Members() {
  target = nullptr;
  callback = nullptr;
}
