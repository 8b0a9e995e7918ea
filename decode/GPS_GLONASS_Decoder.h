// Decoder bases by constellation: the decoder base with the ephemeris servers
// of GPS (Keplerian ephemerides), GLONASS, or both.
#pragma once

#include "decode/DECODER.h"

// The decoder base with the ephemeris server of one constellation, written
// once for both: GPS_Decoder and GLONASS_Decoder below are its instances, and
// their constellation (GpsEphemerides, GlonassEphemerides) says what differs.
template <class Constellation>
class ConstellationDecoder : public Decoder, public Constellation::Server {
 public:
  using EphemerisServer = typename Constellation::Server;

  ~ConstellationDecoder() override;

  static const char* ClassName() { return Constellation::kClassName; }
  bool IsInheritedFrom(const char* class_name) const override;
  bool IsValid() const override;

  // The constellation's ephemeris probe first, then the decoder base's probes.
  bool Connect(Object_Client* client) override;
  using Decoder::Connect;
  void Disconnect() override;
  void Reset_Data() override;
  // 10, 20, 30, 50, 140, 150 and 20000 reach the ephemeris client first.
  bool Send(Byte_Server& from, CL_Mesg msg) override;

 protected:
  ConstellationDecoder(const char* name, Decoder_Number number, long command_size);
};

// GPS Keplerian ephemerides: probe 10010, handed the ephemeris server part;
// the decoder resets its data once built.
struct GpsEphemerides {
  using Server = Eph_Server;
  static constexpr const char* kClassName = "GPS Decoder";
  static constexpr CL_Mesg kProbe = CL_PROBE_EPH;
  static constexpr bool kProbeHandedOwnServer = true;
  static constexpr bool kResetWhenBuilt = true;
};

// GLONASS ephemerides: probe 10070, handed the observation server part (as
// it always has been; a kernel client answers its own probe whatever part it
// is given).
struct GlonassEphemerides {
  using Server = Glo_Eph_Server;
  static constexpr const char* kClassName = "GLONASS Decoder";
  static constexpr CL_Mesg kProbe = CL_PROBE_GLO_EPH;
  static constexpr bool kProbeHandedOwnServer = false;
  static constexpr bool kResetWhenBuilt = false;
};

extern template class ConstellationDecoder<GpsEphemerides>;
extern template class ConstellationDecoder<GlonassEphemerides>;

class GPS_Decoder : public ConstellationDecoder<GpsEphemerides> {
 protected:
  using ConstellationDecoder::ConstellationDecoder;
};

class GLONASS_Decoder : public ConstellationDecoder<GlonassEphemerides> {
 protected:
  using ConstellationDecoder::ConstellationDecoder;
};

class GPS_GLONASS_Decoder : public Decoder, public Eph_Server, public Glo_Eph_Server {
 public:
  ~GPS_GLONASS_Decoder() override;

  static const char* ClassName();  // "GPS and GLONASS Decoder"
  bool IsInheritedFrom(const char* class_name) const override;
  bool IsValid() const override;

  // The GPS (10010) and GLONASS (10070) ephemeris probes first, then the
  // decoder base's probes.
  bool Connect(Object_Client* client) override;
  using Decoder::Connect;
  void Disconnect() override;
  void Reset_Data() override;
  // 10, 20, 30 and 20000 reach the GPS, then the GLONASS ephemeris client.
  bool Send(Byte_Server& from, CL_Mesg msg) override;

 protected:
  GPS_GLONASS_Decoder(const char* name, Decoder_Number number, long command_size);
};
