// The kernel's typed object servers and clients, one pair per kind of record,
// all instances of the generic server and client of object_server.h.
//
//   kind      record        probe  operations
//   Obs_      EPO_DATA      10000  Malloc_Obs(n) Send_Obs Get_Obs Free_Obs
//   Eph_      KeplerData    10010  Malloc_Eph Send_Eph Get_Eph Free_Eph
//   Pos_      Position      10020  Malloc_Pos Send_Pos Get_Pos Free_Pos
//   Alm_      almanac       10030  Malloc_Alm Send_Alm Get_Alm Free_Alm
//   UTC_      UTCT          10040  Malloc_UTC Send_UTC Get_UTC Free_UTC
//   Voltage_  Voltage_Data  10041  Malloc_Voltage Send_Voltage Get_Voltage Free_Voltage
//   Event_    EventData     10045  Malloc_Event Send_Event Get_Event Free_Event
//   IONO_     IONOT         10050  Malloc_IONO Send_IONO Get_IONO Free_IONO
//   Glo_Eph_  GlonassEph    10070  Malloc_Glo_Eph Send_Glo_Eph Get_Glo_Eph Free_Glo_Eph
//   Met_      Met_Data      10080  Malloc_Met Send_Met getMet Free_Met
//   WAAS_     WAAS_Data     10081  Malloc_WAAS Send_WAAS Get_WAAS Free_WAAS
//
// Send_* is virtual (a decoder may check records before they leave it); the
// others are not. Each client offers the get and free operations of its
// server too, applied to the server it is connected to.
#pragma once

#include "platform/kernel/EPO_DATA.h"
#include "platform/kernel/Position.h"
#include "platform/kernel/nav_records.h"
#include "platform/kernel/object_server.h"

// Pool sizes: records are handed on synchronously, so a few suffice; the
// navigation kinds allow a burst of records kept by a slow client.
constexpr int kObsPoolSize = 8;
constexpr int kRecordPoolSize = 32;

// Observations: the epoch records.
class Obs_Server : public Typed_Object_Server<EPO_DATA, kObsPoolSize> {
 public:
  explicit Obs_Server(const char* name = nullptr);
  static const char* ClassName();  // "Obs_Server"
  bool IsInheritedFrom(const char* class_name) const override;

  // An empty epoch of n satellite slots (n above EPO_DATA::kMaxSlots or
  // below 1 gives null, as does an exhausted pool).
  EPO_DATA* Malloc_Obs(int n = 24);
  virtual bool Send_Obs(EPO_DATA*& epoch);
  EPO_DATA* Get_Obs();
  void Free_Obs(EPO_DATA*& epoch);

  // Largest code difference between satellites the host accepts (set once by
  // the raw decoder); stored for the host, not applied by the kernel.
  void Max_Code_Delta_Sat(double metres);
  double Get_Max_Code_Delta_Sat() const;

 private:
  double max_code_delta_sat_;
};

class Obs_Client : public Typed_Object_Client<Obs_Server> {
 public:
  explicit Obs_Client(const char* name = nullptr);
  static const char* ClassName();  // "Obs_Client"
  bool IsInheritedFrom(const char* class_name) const override;
  EPO_DATA* Get_Obs();
  void Free_Obs(EPO_DATA*& epoch);
};

#define GREIS_TYPED_SERVER(Kind, Record, Malloc, SendOp, Get, Free)           \
  class Kind##_Server : public Typed_Object_Server<Record, kRecordPoolSize> { \
   public:                                                                    \
    explicit Kind##_Server(const char* name = nullptr);                       \
    static const char* ClassName();                                           \
    bool IsInheritedFrom(const char* class_name) const override;              \
    Record* Malloc();                                                         \
    virtual bool SendOp(Record*& p);                                          \
    Record* Get();                                                            \
    void Free(Record*& p);                                                    \
  };                                                                          \
  class Kind##_Client : public Typed_Object_Client<Kind##_Server> {           \
   public:                                                                    \
    explicit Kind##_Client(const char* name = nullptr);                       \
    static const char* ClassName();                                           \
    bool IsInheritedFrom(const char* class_name) const override;              \
    Record* Get();                                                            \
    void Free(Record*& p);                                                    \
  };

GREIS_TYPED_SERVER(Pos, Position, Malloc_Pos, Send_Pos, Get_Pos, Free_Pos)
GREIS_TYPED_SERVER(Alm, almanac, Malloc_Alm, Send_Alm, Get_Alm, Free_Alm)
GREIS_TYPED_SERVER(Eph, KeplerData, Malloc_Eph, Send_Eph, Get_Eph, Free_Eph)
GREIS_TYPED_SERVER(Glo_Eph, GlonassEph, Malloc_Glo_Eph, Send_Glo_Eph, Get_Glo_Eph, Free_Glo_Eph)
GREIS_TYPED_SERVER(IONO, IONOT, Malloc_IONO, Send_IONO, Get_IONO, Free_IONO)
GREIS_TYPED_SERVER(UTC, UTCT, Malloc_UTC, Send_UTC, Get_UTC, Free_UTC)
GREIS_TYPED_SERVER(Event, EventData, Malloc_Event, Send_Event, Get_Event, Free_Event)
GREIS_TYPED_SERVER(Met, Met_Data, Malloc_Met, Send_Met, getMet, Free_Met)
GREIS_TYPED_SERVER(WAAS, WAAS_Data, Malloc_WAAS, Send_WAAS, Get_WAAS, Free_WAAS)
GREIS_TYPED_SERVER(Voltage, Voltage_Data, Malloc_Voltage, Send_Voltage, Get_Voltage, Free_Voltage)

#undef GREIS_TYPED_SERVER
