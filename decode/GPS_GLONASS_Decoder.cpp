/*
 * Extends the common decoder with ephemeris servers, through one template instantiated for GPS and
 * for GLONASS and a separate class holding both. Each override handles its ephemeris parts and
 * leaves the rest to Decoder, whose own lists cover only its nine servers. Connecting and message
 * forwarding try the ephemeris side first, while disconnecting and resetting run the base first.
 */
#include "decode/GPS_GLONASS_Decoder.h"

namespace {

const char kGpsGlonassName[] = "GPS and GLONASS Decoder";

// Stream messages the single-constellation bases pass to their ephemeris
// client, and those the combined base passes.
inline bool single_forwards(CL_Mesg msg) {
  return msg == 10 || msg == 20 || msg == 30 || msg == 50 || msg == 140 || msg == 150 || msg == 20000;
}
// Unlike the single-constellation list, 50, 140 and 150 are absent: with the combined decoder, 50
// reaches the clients of the nine base servers through Decoder::Send but neither ephemeris client.
inline bool combined_forwards(CL_Mesg msg) { return msg == 10 || msg == 20 || msg == 30 || msg == 20000; }

}  // namespace

// --- GPS_Decoder, GLONASS_Decoder ---------------------------------------------

template <class C>
ConstellationDecoder<C>::ConstellationDecoder(const char* name, Decoder_Number n, long command_size)
    : Object(name),
      Client_Server(name),
      Server(name),
      String_Byte_Server(name, kCommandChannelSize, nullptr),
      Type_Code_Phase(name),
      Decoder(name, n, command_size),
      EphemerisServer(name) {
  // Decoder's constructor ran only Decoder::Reset_Data, which does not touch the ephemeris server,
  // so this call resets that part and repeats the base reset.
  if constexpr (C::kResetWhenBuilt) ConstellationDecoder::Reset_Data();
}

template <class C>
ConstellationDecoder<C>::~ConstellationDecoder() = default;

template <class C>
bool ConstellationDecoder<C>::IsInheritedFrom(const char* class_name) const {
  return EphemerisServer::IsInheritedFrom(class_name) || Decoder::IsInheritedFrom(class_name) ||
         is_class_name(class_name, C::kClassName);
}

template <class C>
bool ConstellationDecoder<C>::IsValid() const {
  return Client_Server::IsValid() && Decoder::IsValid();
}

template <class C>
bool ConstellationDecoder<C>::Connect(Object_Client* client) {
  if (client == nullptr) return false;
  EphemerisServer& eph = *this;
  Obs_Server& obs = *this;
  // The cast gives both arms a common type, since the two server classes are unrelated siblings.
  // Each server part has its own Object_Server, so the part must be chosen explicitly.
  Object_Server& probe_part = C::kProbeHandedOwnServer ? static_cast<Object_Server&>(eph) : obs;
  // A true answer settles the choice: the result of this Connect is returned even when false, and
  // the base probes are not tried.
  if (client->Send(probe_part, C::kProbe)) return eph.Object_Server::Connect(client);
  return Decoder::Connect(client);
}

template <class C>
void ConstellationDecoder<C>::Disconnect() {
  Decoder::Disconnect();
  static_cast<EphemerisServer&>(*this).Object_Server::Disconnect();
}

template <class C>
void ConstellationDecoder<C>::Reset_Data() {
  Decoder::Reset_Data();
  static_cast<EphemerisServer&>(*this).Object_Server::Reset_Data();
}

template <class C>
bool ConstellationDecoder<C>::Send(Byte_Server& from, CL_Mesg msg) {
  // For 20000 the ephemeris client hears the message before Decoder::Send resets the data through
  // the virtual Reset_Data; the base servers' clients hear it afterwards.
  if (single_forwards(msg)) Forward_To_Client(static_cast<EphemerisServer&>(*this), msg);
  return Decoder::Send(from, msg);
}

// The member definitions are visible only here and the header declares both instances extern, so
// without these two lines derived decoders would not link.
template class ConstellationDecoder<GpsEphemerides>;
template class ConstellationDecoder<GlonassEphemerides>;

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

bool GPS_GLONASS_Decoder::IsValid() const { return Client_Server::IsValid() && Decoder::IsValid(); }

bool GPS_GLONASS_Decoder::Connect(Object_Client* client) {
  if (client == nullptr) return false;
  // Both probes are handed the observation server part, as they always have
  // been; a kernel client answers its own probe whatever part it is given.
  Obs_Server& probe_part = *this;
  // One call attaches a client to one server at most: a client answering both ephemeris probes
  // gets GPS only.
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
  // Also reached on message 20000, because Decoder::Send calls Reset_Data virtually.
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
