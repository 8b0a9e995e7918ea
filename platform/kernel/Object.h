// The kernel's object framework: named objects, the shared lock base, the
// client/server root and the numbers carried by notifications.
//
// Every framework class derives, through shared virtual bases, from Object.
// Each class has a static ClassName() text; IsInheritedFrom(text) walks the
// bases by those texts. Classes that inherit IsInheritedFrom along more than
// one path (for instance a decoder that is several servers at once) must
// override it themselves.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

// Notification numbers passed in Send(server, msg).
typedef int CL_Mesg;

// Stream and object protocol.
constexpr CL_Mesg CL_MESG_10 = 10;
constexpr CL_Mesg CL_MESG_20 = 20;
constexpr CL_Mesg CL_MESG_30 = 30;
constexpr CL_Mesg CL_MESG_40 = 40;
constexpr CL_Mesg CL_MESG_50 = 50;
constexpr CL_Mesg CL_MAY_REQUEST = 70;  // the client may ask: it answers with Request(n)
constexpr CL_Mesg CL_DATA_READY = 80;   // the requested objects or bytes are ready
constexpr CL_Mesg CL_REFUSED = 130;     // refused by object clients
constexpr CL_Mesg CL_MESG_140 = 140;
constexpr CL_Mesg CL_MESG_150 = 150;
constexpr CL_Mesg CL_MESG_200 = 200;
constexpr CL_Mesg CL_STREAM_RESET = 20000;  // the stream was reset: drop pending data

// Connection probes: a typed object client answers true to its own kind's probe.
constexpr CL_Mesg CL_PROBE_OBS = 10000;
constexpr CL_Mesg CL_PROBE_EPH = 10010;
constexpr CL_Mesg CL_PROBE_POS = 10020;
constexpr CL_Mesg CL_PROBE_ALM = 10030;
constexpr CL_Mesg CL_PROBE_UTC = 10040;
constexpr CL_Mesg CL_PROBE_VOLTAGE = 10041;
constexpr CL_Mesg CL_PROBE_EVENT = 10045;
constexpr CL_Mesg CL_PROBE_IONO = 10050;
constexpr CL_Mesg CL_PROBE_GLO_EPH = 10070;
constexpr CL_Mesg CL_PROBE_MET = 10080;
constexpr CL_Mesg CL_PROBE_WAAS = 10081;
constexpr CL_Mesg CL_PROBE_FIRST = 10000;
constexpr CL_Mesg CL_PROBE_LAST = 10081;

// Severity of a report.
enum Enum_Status { ST_INFO = 0, ST_NOTICE = 1, ST_WARNING = 2, ST_ERROR = 3, ST_CRITICAL = 4 };

// Area of a fault named in a report. A plain number so that callers may pass
// the numbers of their own areas.
typedef int Err_Code;
constexpr Err_Code ERR_NONE = 0;
constexpr Err_Code ERR_INTERNAL = 36;  // internal inconsistencies
constexpr Err_Code ERR_STREAM = 37;    // stream reading
constexpr Err_Code ERR_CHECKSUM = 43;  // checksums
constexpr Err_Code ERR_OBS_DATA = 47;  // observation data
constexpr Err_Code ERR_LIMITS = 48;    // sizes, limits and start-up
constexpr Err_Code ERR_TIME = 50;      // time records

// True when class_name is the text `name` (the test of IsInheritedFrom; false
// for null).
bool is_class_name(const char* class_name, const char* name);

// Named root of every framework object.
class Object {
 public:
  explicit Object(const char* name = nullptr);
  Object(const Object& other);
  Object& operator=(const Object& other);
  virtual ~Object();

  static const char* ClassName();  // "Object"
  virtual bool IsInheritedFrom(const char* class_name) const;
  virtual bool IsValid() const;  // false once destroyed or when corrupted

  const char* GetName() const { return name_; }
  void SetName(const char* name);

  // Destroys an object made with new (null is ignored).
  static void Destruct(Object* object);

  static constexpr int kNameSize = 64;

 protected:
  // For the constructors of classes that derive from Object virtually: a
  // class that names only its direct bases leaves the shared Object
  // default-constructed; the name given to this class's constructor is taken
  // then (when it is not empty and no name is set yet).
  void adopt_name(const char* name);

 private:
  std::uint32_t magic_;
  char name_[kNameSize];
};

// Shared lock of the object framework (recursive: a holder may lock again).
class Semaphore {
 public:
  Semaphore();
  virtual ~Semaphore();
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  static constexpr unsigned long kInfinite = 0xFFFFFFFFul;
  // Waits up to timeout_ms milliseconds (kInfinite: without limit); true when locked.
  bool Lock(unsigned long timeout_ms = kInfinite);
  void Unlock();  // by the holder only; other threads' calls are ignored

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  std::thread::id owner_;
  unsigned depth_ = 0;
};

// Root of clients and servers: the line speed operations of a port.
class Client_Server : public virtual Object {
 public:
  explicit Client_Server(const char* name = nullptr);
  ~Client_Server() override;

  static const char* ClassName();  // "Client_Server"
  bool IsInheritedFrom(const char* class_name) const override;
  bool IsValid() const override;

  virtual bool Set_Speed(unsigned long baud);  // false: no port behind this object
  virtual unsigned long Get_Speed();           // 0
};
