#include "decode/GPS_GLONASS_Decoder.h"

namespace {

const char kGpsName[] = "GPS Decoder";
const char kGlonassName[] = "GLONASS Decoder";
const char kGpsGlonassName[] = "GPS and GLONASS Decoder";

// Stream messages the single-constellation bases pass to their ephemeris
// client, and those the combined base passes.
inline bool single_forwards(CL_Mesg msg) {
  return msg == 10 || msg == 20 || msg == 30 || msg == 50 || msg == 140 || msg == 150 ||
         msg == 20000;
}
inline bool combined_forwards(CL_Mesg msg) {
  return msg == 10 || msg == 20 || msg == 30 || msg == 20000;
}

}  // namespace

// --- GPS_Decoder -------------------------------------------------------------

GPS_Decoder::GPS_Decoder(const char* name, Decoder_Number n, long command_size)
    : Object(name),
      Client_Server(name),
      Server(name),
      String_Byte_Server(name, kCommandChannelSize, nullptr),
      Type_Code_Phase(name),
      Decoder(name, n, command_size),
      Eph_Server(name) {
  GPS_Decoder::Reset_Data();
}

GPS_Decoder::~GPS_Decoder() = default;

const char* GPS_Decoder::ClassName() { return kGpsName; }

bool GPS_Decoder::IsInheritedFrom(const char* class_name) const {
  return Eph_Server::IsInheritedFrom(class_name) || Decoder::IsInheritedFrom(class_name) ||
         is_class_name(class_name, kGpsName);
}

bool GPS_Decoder::IsValid() const { return Client_Server::IsValid() && Decoder::IsValid(); }

bool GPS_Decoder::Connect(Object_Client* client) {
  if (client == nullptr) return false;
  Eph_Server& eph = *this;
  if (client->Send(eph, CL_PROBE_EPH)) return eph.Object_Server::Connect(client);
  return Decoder::Connect(client);
}

void GPS_Decoder::Disconnect() {
  Decoder::Disconnect();
  static_cast<Eph_Server&>(*this).Object_Server::Disconnect();
}

void GPS_Decoder::Reset_Data() {
  Decoder::Reset_Data();
  static_cast<Eph_Server&>(*this).Object_Server::Reset_Data();
}

bool GPS_Decoder::Send(Byte_Server& from, CL_Mesg msg) {
  if (single_forwards(msg)) Forward_To_Client(static_cast<Eph_Server&>(*this), msg);
  return Decoder::Send(from, msg);
}

// --- GLONASS_Decoder ---------------------------------------------------------

GLONASS_Decoder::GLONASS_Decoder(const char* name, Decoder_Number n, long command_size)
    : Object(name),
      Client_Server(name),
      Server(name),
      String_Byte_Server(name, kCommandChannelSize, nullptr),
      Type_Code_Phase(name),
      Decoder(name, n, command_size),
      Glo_Eph_Server(name) {}

GLONASS_Decoder::~GLONASS_Decoder() = default;

const char* GLONASS_Decoder::ClassName() { return kGlonassName; }

bool GLONASS_Decoder::IsInheritedFrom(const char* class_name) const {
  return Glo_Eph_Server::IsInheritedFrom(class_name) || Decoder::IsInheritedFrom(class_name) ||
         is_class_name(class_name, kGlonassName);
}

bool GLONASS_Decoder::IsValid() const { return Client_Server::IsValid() && Decoder::IsValid(); }

bool GLONASS_Decoder::Connect(Object_Client* client) {
  if (client == nullptr) return false;
  // The probe is handed the observation server part, as it always has been;
  // a kernel client answers its own probe whatever part it is given.
  Obs_Server& probe_part = *this;
  if (client->Send(probe_part, CL_PROBE_GLO_EPH))
    return static_cast<Glo_Eph_Server&>(*this).Object_Server::Connect(client);
  return Decoder::Connect(client);
}

void GLONASS_Decoder::Disconnect() {
  Decoder::Disconnect();
  static_cast<Glo_Eph_Server&>(*this).Object_Server::Disconnect();
}

void GLONASS_Decoder::Reset_Data() {
  Decoder::Reset_Data();
  static_cast<Glo_Eph_Server&>(*this).Object_Server::Reset_Data();
}

bool GLONASS_Decoder::Send(Byte_Server& from, CL_Mesg msg) {
  if (single_forwards(msg)) Forward_To_Client(static_cast<Glo_Eph_Server&>(*this), msg);
  return Decoder::Send(from, msg);
}

// --- GPS_GLONASS_Decoder -----------------------------------------------------

GPS_GLONASS_Decoder::GPS_GLONASS_Decoder(const char* name, Decoder_Number n, long command_size)
    : Object(name),
      Client_Server(name),
      Server(name),
      String_Byte_Server(name, kCommandChannelSize, nullptr),
      Type_Code_Phase(name),
      Decoder(name, n, command_size),
      Eph_Server(name),
      Glo_Eph_Server(name) {}

GPS_GLONASS_Decoder::~GPS_GLONASS_Decoder() = default;

const char* GPS_GLONASS_Decoder::ClassName() { return kGpsGlonassName; }

bool GPS_GLONASS_Decoder::IsInheritedFrom(const char* class_name) const {
  return Eph_Server::IsInheritedFrom(class_name) || Glo_Eph_Server::IsInheritedFrom(class_name) ||
         Decoder::IsInheritedFrom(class_name) || is_class_name(class_name, kGpsGlonassName);
}

bool GPS_GLONASS_Decoder::IsValid() const {
  return Client_Server::IsValid() && Decoder::IsValid();
}

bool GPS_GLONASS_Decoder::Connect(Object_Client* client) {
  if (client == nullptr) return false;
  // Both probes are handed the observation server part, as they always have
  // been; a kernel client answers its own probe whatever part it is given.
  Obs_Server& probe_part = *this;
  if (client->Send(probe_part, CL_PROBE_EPH)) return static_cast<Eph_Server&>(*this).Object_Server::Connect(client);
  if (client->Send(probe_part, CL_PROBE_GLO_EPH))
    return static_cast<Glo_Eph_Server&>(*this).Object_Server::Connect(client);
  return Decoder::Connect(client);
}

void GPS_GLONASS_Decoder::Disconnect() {
  Decoder::Disconnect();
  static_cast<Eph_Server&>(*this).Object_Server::Disconnect();
  static_cast<Glo_Eph_Server&>(*this).Object_Server::Disconnect();
}

void GPS_GLONASS_Decoder::Reset_Data() {
  Decoder::Reset_Data();
  static_cast<Eph_Server&>(*this).Object_Server::Reset_Data();
  static_cast<Glo_Eph_Server&>(*this).Object_Server::Reset_Data();
}

bool GPS_GLONASS_Decoder::Send(Byte_Server& from, CL_Mesg msg) {
  if (combined_forwards(msg)) {
    Forward_To_Client(static_cast<Eph_Server&>(*this), msg);
    Forward_To_Client(static_cast<Glo_Eph_Server&>(*this), msg);
  }
  return Decoder::Send(from, msg);
}
