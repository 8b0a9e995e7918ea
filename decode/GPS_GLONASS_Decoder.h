// Decoder bases by constellation: the decoder base with the ephemeris servers
// of GPS (Keplerian ephemerides), GLONASS, or both.
#pragma once

#include "decode/DECODER.h"

class GPS_Decoder : public Decoder, public Eph_Server {
 public:
  ~GPS_Decoder() override;

  static const char* ClassName();  // "GPS Decoder"
  bool IsInheritedFrom(const char* class_name) const override;
  bool IsValid() const override;

  // The GPS ephemeris probe (10010) first, then the decoder base's probes.
  bool Connect(Object_Client* client) override;
  using Decoder::Connect;
  void Disconnect() override;
  void Reset_Data() override;
  // 10, 20, 30, 50, 140, 150 and 20000 reach the ephemeris client first.
  bool Send(Byte_Server& from, CL_Mesg msg) override;

 protected:
  GPS_Decoder(const char* name, Decoder_Number number, long command_size);
};

class GLONASS_Decoder : public Decoder, public Glo_Eph_Server {
 public:
  ~GLONASS_Decoder() override;

  static const char* ClassName();  // "GLONASS Decoder"
  bool IsInheritedFrom(const char* class_name) const override;
  bool IsValid() const override;

  // The GLONASS ephemeris probe (10070) first, then the decoder base's probes.
  bool Connect(Object_Client* client) override;
  using Decoder::Connect;
  void Disconnect() override;
  void Reset_Data() override;
  // 10, 20, 30, 50, 140, 150 and 20000 reach the ephemeris client first.
  bool Send(Byte_Server& from, CL_Mesg msg) override;

 protected:
  GLONASS_Decoder(const char* name, Decoder_Number number, long command_size);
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
