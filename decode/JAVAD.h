// The two GREIS receiver decoders: JAVAD switches on the full message set,
// JAVAD_9600 a reduced set that fits a slow serial line (no Doppler,
// elevation, azimuth or position). Framing, handlers, epoch completion and
// commands are those of JAVAD_Base.
#pragma once

#include "decode/JAVAD_Base.h"

class JAVAD : public JAVAD_Base {
 public:
  static const char* const Name;  // "JAVAD"
  static const char* ClassName() { return Name; }

  // A decoder on the heap as a complete object; null when memory is short.
  static JAVAD* Construct();
  ~JAVAD() override;

  bool IsInheritedFrom(const char* name) const override;
  bool Get_Data() override;

 protected:
  JAVAD();
};

class JAVAD_9600 : public JAVAD_Base {
 public:
  static const char* const Name;  // "JAVAD_9600"
  static const char* ClassName() { return Name; }

  static JAVAD_9600* Construct();
  ~JAVAD_9600() override;

  bool IsInheritedFrom(const char* name) const override;
  bool Get_Data() override;

 protected:
  JAVAD_9600();
};
