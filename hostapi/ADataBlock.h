// The classes every data block shares, and the block instance accounting.
//
// RefCount is the virtual base of every block and carries its class name. The
// most derived class of a block constructs it with its own name; construction
// (copies included) and destruction are reported, under one module-wide
// semaphore, to the application object when that object implements
// ARefCountMan. The counting itself is the host's.
//
// A block reaches the host in the posted window message WM_DATA_BLOCK (first
// parameter: the block's ADataBlock pointer; second: the raw decoder whose
// client made it). From the moment the host's window receives the message the
// block is the host's, which ends it with Release or Delete.
#pragma once

#include "platform/window/cstring.h"
#include "platform/window/win_types.h"

class SOArchive;

constexpr UINT WM_DATA_BLOCK = WM_APP + 0x104;  // 0x8104

// The host application's instance accounting, by class name.
class ARefCountMan {
 public:
  virtual void ObjectCreated(int reserved, const char* class_name) = 0;
  virtual void ObjectDestroyed(int reserved, const char* class_name) = 0;

 protected:
  virtual ~ARefCountMan() = default;
};

class RefCount {
 public:
  explicit RefCount(const char* class_name);
  RefCount(const RefCount& other);
  RefCount& operator=(const RefCount& other);
  virtual ~RefCount();

  // The class name the object registered under.
  const CString& RefCountName() const { return *class_name_; }

 private:
  // Names are kept once per text for the whole process: a block (made for
  // every epoch) copies no text, and the accounting is handed the same
  // pointer for every object of a class.
  const CString* class_name_;
};

class NotifyData : public virtual RefCount {
 public:
  virtual NotifyData* Clone() = 0;
  virtual int Delete() = 0;
  virtual int Serialize(SOArchive& archive) = 0;
  virtual long BinarySize() = 0;

 protected:
  NotifyData() : RefCount("NotifyData") {}
  ~NotifyData() override = default;

 private:
  NotifyData(const NotifyData&);
};

class ADataBlock : public NotifyData {
 public:
  virtual void Release() = 0;
  virtual int SetStatus(int status) = 0;
  virtual int GetStatus() = 0;
  virtual int GetStationID() = 0;
  virtual int SetStationID(int id) = 0;
  virtual double Sec() = 0;   // time of the data, seconds
  virtual double RSec() = 0;  // receiver time of the data, seconds

 protected:
  ADataBlock() : RefCount("ADataBlock") {}
  ~ADataBlock() override = default;
};

// The module-wide semaphore (initial count 1, maximum 1) that serialises every
// registration and unregistration. Exposed for tests.
class CSemaphore;
CSemaphore& block_registration_semaphore();
