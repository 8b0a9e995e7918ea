/*
 * Runs the handshake that moves records from a server to its single client, and defines the
 * concrete server and client kinds over the typed templates. A delivered record or a Request leads
 * to Notify, which offers waiting records with 70 when there is no demand, then spends one unit of
 * demand per 80 sent. Server and client point at each other, and Connect, detach_client and the
 * destructors keep both pointers in step. The calls nest on the calling thread, so client_ and
 * demand_ may change during a Send.
 */
#include "platform/kernel/servers.h"

// ---------------------------------------------------------------- Object_Server

Object_Server::Object_Server(const char* name, CL_Mesg probe)
    : client_(nullptr), probe_(probe), demand_(0), notifying_(false) {
  // Object is a virtual base, so an initializer for it here would be ignored when a derived server
  // is built; the name is set in the body instead.
  adopt_name(name);
}

// Disconnect would not do here: it calls DropPending, which is pure virtual in this class, and the
// derived part with the pool is already destroyed.
Object_Server::~Object_Server() { detach_client(); }

const char* Object_Server::ClassName() { return "Object_Server"; }

bool Object_Server::IsInheritedFrom(const char* class_name) const {
  return is_class_name(class_name, ClassName()) || Client_Server::IsInheritedFrom(class_name);
}

bool Object_Server::Connect(Object_Client* client) {
  if (!client || client->Probe() != probe_) return false;
  if (client_ == client) return true;
  // Only the link and the demand go: records still queued stay and are announced to the new client
  // at the next delivery or Request.
  detach_client();
  // A client serves one server: leave the previous one.
  if (client->server_ && client->server_ != this) client->server_->Object_Server::Disconnect();
  client_ = client;
  client->server_ = this;
  return true;
}

void Object_Server::detach_client() {
  if (client_ && client_->server_ == this) client_->server_ = nullptr;
  client_ = nullptr;
  demand_ = 0;
}

void Object_Server::Disconnect() {
  detach_client();
  DropPending();
}

void Object_Server::Reset_Data() {
  DropPending();
  // The client stays connected but has to ask again, since its earlier demand is forgotten.
  demand_ = 0;
}

bool Object_Server::Request(long n) {
  // Demand beyond what is waiting is kept: 5 asked with 2 waiting leaves 3 once both are taken,
  // and the next delivery then skips 70. Zero or less adds nothing but still runs Notify.
  if (n > 0) demand_ += n;
  Notify();
  return true;
}

void Object_Server::Notify() {
  // The client answers 70 and takes records on 80 from within these calls;
  // a Request made meanwhile only raises the demand.
  if (notifying_) return;
  notifying_ = true;
  while (client_ && Pending() > 0) {
    if (demand_ <= 0) {
      // With one record and no demand, the client answers 70 by Request(1), whose nested Notify
      // returns at once; demand goes from 0 to 1, back to 0, and 80 follows. A client that asks
      // for nothing or detaches here ends the loop.
      client_->Send(*this, CL_MAY_REQUEST);
      if (demand_ <= 0 || !client_) break;
    }
    --demand_;
    const std::size_t before = Pending();
    client_->Send(*this, CL_DATA_READY);
    if (Pending() >= before) break;  // the client took nothing: wait for its next Request
  }
  notifying_ = false;
}

// ---------------------------------------------------------------- Object_Client

Object_Client::Object_Client(const char* name, CL_Mesg probe) : server_(nullptr), probe_(probe) { adopt_name(name); }

Object_Client::~Object_Client() {
  // Only the link is cut, so records waiting at the server stay queued.
  if (server_ && server_->client_ == this) server_->detach_client();
  server_ = nullptr;
}

const char* Object_Client::ClassName() { return "Object_Client"; }

bool Object_Client::IsInheritedFrom(const char* class_name) const {
  return is_class_name(class_name, ClassName()) || Client_Server::IsInheritedFrom(class_name);
}

bool Object_Client::Send(Object_Server& from, CL_Mesg msg) {
  if (msg == probe_) return true;
  if (msg == CL_MAY_REQUEST) {
    from.Request(1);
    return true;
  }
  if (msg == CL_DATA_READY) {
    // The typed clients cast the server to their own server class in DiscardOne, which relies on
    // it being the connected one, whose probe Connect has compared.
    if (&from == server_) DiscardOne(from);
    return true;
  }
  return false;
}

// Taking nothing leaves Pending unchanged, which makes Notify stop instead of sending 80 again.
void Object_Client::DiscardOne(Object_Server&) {}

// ---------------------------------------------------------------- Obs_Server

Obs_Server::Obs_Server(const char* name)
    : Typed_Object_Server<EPO_DATA, kObsPoolSize>(name, CL_PROBE_OBS), max_code_delta_sat_(0.0) {}

const char* Obs_Server::ClassName() { return "Obs_Server"; }

bool Obs_Server::IsInheritedFrom(const char* class_name) const {
  return is_class_name(class_name, ClassName()) || Object_Server::IsInheritedFrom(class_name);
}

EPO_DATA* Obs_Server::Malloc_Obs(int n) {
  // Checked before allocate, so a refused count occupies no pool record.
  if (n < 1 || n > EPO_DATA::kMaxSlots) return nullptr;
  EPO_DATA* p = allocate();
  if (p) p->Reset(n);
  return p;
}

bool Obs_Server::Send_Obs(EPO_DATA*& epoch) { return deliver(epoch); }
EPO_DATA* Obs_Server::Get_Obs() { return take(); }
void Obs_Server::Free_Obs(EPO_DATA*& epoch) { release(epoch); }
void Obs_Server::Max_Code_Delta_Sat(double metres) { max_code_delta_sat_ = metres; }
double Obs_Server::Get_Max_Code_Delta_Sat() const { return max_code_delta_sat_; }

Obs_Client::Obs_Client(const char* name) : Typed_Object_Client<Obs_Server>(name, CL_PROBE_OBS) {}
const char* Obs_Client::ClassName() { return "Obs_Client"; }
bool Obs_Client::IsInheritedFrom(const char* class_name) const {
  return is_class_name(class_name, ClassName()) || Object_Client::IsInheritedFrom(class_name);
}
// Null means either that no server is connected or that nothing is waiting.
EPO_DATA* Obs_Client::Get_Obs() { return Server() ? Server()->Get_Obs() : nullptr; }
void Obs_Client::Free_Obs(EPO_DATA*& epoch) {
  if (Server())
    Server()->Free_Obs(epoch);
  else
    epoch = nullptr;
}

// ---------------------------------------------------------------- the other kinds

#define GREIS_TYPED_SERVER_IMPL(Kind, Record, Probe, Malloc, SendOp, Get, Free)                                 \
  Kind##_Server::Kind##_Server(const char* name) : Typed_Object_Server<Record, kRecordPoolSize>(name, Probe) {} \
  const char* Kind##_Server::ClassName() { return #Kind "_Server"; }                                            \
  bool Kind##_Server::IsInheritedFrom(const char* class_name) const {                                           \
    return is_class_name(class_name, ClassName()) || Object_Server::IsInheritedFrom(class_name);                \
  }                                                                                                             \
  Record* Kind##_Server::Malloc() { return allocate(); }                                                        \
  bool Kind##_Server::SendOp(Record*& p) { return deliver(p); }                                                 \
  Record* Kind##_Server::Get() { return take(); }                                                               \
  void Kind##_Server::Free(Record*& p) { release(p); }                                                          \
  Kind##_Client::Kind##_Client(const char* name) : Typed_Object_Client<Kind##_Server>(name, Probe) {}           \
  const char* Kind##_Client::ClassName() { return #Kind "_Client"; }                                            \
  bool Kind##_Client::IsInheritedFrom(const char* class_name) const {                                           \
    return is_class_name(class_name, ClassName()) || Object_Client::IsInheritedFrom(class_name);                \
  }                                                                                                             \
  Record* Kind##_Client::Get() { return Server() ? Server()->Get() : nullptr; }                                 \
  void Kind##_Client::Free(Record*& p) {                                                                        \
    if (Server())                                                                                               \
      Server()->Free(p);                                                                                        \
    else                                                                                                        \
      p = nullptr;                                                                                              \
  }

// Each use generates one server and client pair: Glo_Eph yields Glo_Eph_Server and Glo_Eph_Client,
// with ClassName strings built from the same token. Both constructors get the same probe, which is
// what lets Connect accept the pair. Method names are passed one by one because they do not all
// follow one pattern, as getMet shows.
GREIS_TYPED_SERVER_IMPL(Pos, Position, CL_PROBE_POS, Malloc_Pos, Send_Pos, Get_Pos, Free_Pos)
GREIS_TYPED_SERVER_IMPL(Alm, almanac, CL_PROBE_ALM, Malloc_Alm, Send_Alm, Get_Alm, Free_Alm)
GREIS_TYPED_SERVER_IMPL(Eph, KeplerData, CL_PROBE_EPH, Malloc_Eph, Send_Eph, Get_Eph, Free_Eph)
GREIS_TYPED_SERVER_IMPL(Glo_Eph, GlonassEph, CL_PROBE_GLO_EPH, Malloc_Glo_Eph, Send_Glo_Eph, Get_Glo_Eph, Free_Glo_Eph)
GREIS_TYPED_SERVER_IMPL(IONO, IONOT, CL_PROBE_IONO, Malloc_IONO, Send_IONO, Get_IONO, Free_IONO)
GREIS_TYPED_SERVER_IMPL(UTC, UTCT, CL_PROBE_UTC, Malloc_UTC, Send_UTC, Get_UTC, Free_UTC)
GREIS_TYPED_SERVER_IMPL(Event, EventData, CL_PROBE_EVENT, Malloc_Event, Send_Event, Get_Event, Free_Event)
GREIS_TYPED_SERVER_IMPL(Met, Met_Data, CL_PROBE_MET, Malloc_Met, Send_Met, getMet, Free_Met)
GREIS_TYPED_SERVER_IMPL(WAAS, WAAS_Data, CL_PROBE_WAAS, Malloc_WAAS, Send_WAAS, Get_WAAS, Free_WAAS)
GREIS_TYPED_SERVER_IMPL(Voltage, Voltage_Data, CL_PROBE_VOLTAGE, Malloc_Voltage, Send_Voltage, Get_Voltage,
                        Free_Voltage)
