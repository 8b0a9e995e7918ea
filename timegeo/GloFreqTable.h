// Abstract table of GLONASS frequency channels by orbit slot, offered to the
// host; nothing in the module derives from it or calls it.
#pragma once

class GloFreqTable {
 public:
  virtual ~GloFreqTable() = default;
  virtual int GetChannel(int slot) const = 0;
  virtual int GetSlot(int channel) const = 0;
  virtual bool SetChannel(int slot, int channel) = 0;
  virtual bool IsKnown(int slot) const = 0;
  virtual void Clear() = 0;
  virtual double GetL1Frequency(int slot) const = 0;
  virtual double GetL2Frequency(int slot) const = 0;
};
