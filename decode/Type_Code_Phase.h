// Observation-type record: what a decoder can deliver (code, phase and
// Doppler per signal, RTCM and meteorological data, constellations, RTCM
// generation) and a minimum interval. Every decoder carries one as a shared
// virtual base; the most derived decoder class fills it.
#pragma once

#include "platform/kernel/Object.h"

#include <cstdint>

class Type_Code_Phase : public virtual Object {
 public:
  // One bit per capability (see the kBit constants); unnamed bits are 0.
  typedef std::uint32_t Code_Phase_Value;

  static constexpr Code_Phase_Value kCaCode = 1u << 0;
  static constexpr Code_Phase_Value kP1Code = 1u << 1;
  static constexpr Code_Phase_Value kP2Code = 1u << 2;
  static constexpr Code_Phase_Value kCaPhase = 1u << 4;
  static constexpr Code_Phase_Value kP1Phase = 1u << 5;
  static constexpr Code_Phase_Value kP2Phase = 1u << 6;
  static constexpr Code_Phase_Value kCaDoppler = 1u << 8;
  static constexpr Code_Phase_Value kP1Doppler = 1u << 9;
  static constexpr Code_Phase_Value kP2Doppler = 1u << 10;
  static constexpr Code_Phase_Value kRtcm = 1u << 14;
  static constexpr Code_Phase_Value kMet = 1u << 15;
  static constexpr Code_Phase_Value kGps = 1u << 17;
  static constexpr Code_Phase_Value kGlonass = 1u << 18;
  static constexpr Code_Phase_Value kGeneratesRtcm = 1u << 19;

  // All flags clear, min_inter 0. The name names the Object part only when
  // the record is the complete object.
  explicit Type_Code_Phase(const char* name);
  // Each flag contributes only its lowest bit (the flags are one-bit fields:
  // 1 or true sets a bit, 0, 2 or false leave it clear).
  Type_Code_Phase(const char* name, int ca_code, int p1_code, int p2_code, int ca_phase, int p1_phase, int p2_phase,
                  int ca_doppler, int p1_doppler, int p2_doppler, int rtcm, int met, int gps, int glonass,
                  int generates_rtcm, unsigned long min_inter);
  ~Type_Code_Phase() override;

  // On the heap as a complete object; null when allocation fails.
  static Type_Code_Phase* Construct(const char* name);
  static Type_Code_Phase* Construct(const char* name, int ca_code, int p1_code, int p2_code, int ca_phase, int p1_phase,
                                    int p2_phase, int ca_doppler, int p1_doppler, int p2_doppler, int rtcm, int met,
                                    int gps, int glonass, int generates_rtcm, unsigned long min_inter);

  static const char* ClassName();  // "Code_Phase"
  bool IsInheritedFrom(const char* class_name) const override;
  bool IsValid() const override;  // always true

  bool has_CA_Code() const { return has(kCaCode); }
  bool has_P1_Code() const { return has(kP1Code); }
  bool has_P2_Code() const { return has(kP2Code); }
  bool has_CA_Phase() const { return has(kCaPhase); }
  bool has_P1_Phase() const { return has(kP1Phase); }
  bool has_P2_Phase() const { return has(kP2Phase); }
  bool has_CA_Doppler() const { return has(kCaDoppler); }
  bool has_RTCM() const { return has(kRtcm); }
  bool has_Met() const { return has(kMet); }
  bool GPS() const { return has(kGps); }
  bool GLONASS() const { return has(kGlonass); }
  bool Generates_RTCM() const { return has(kGeneratesRtcm); }
  unsigned long has_min_inter() const { return min_inter; }
  Code_Phase_Value Get_Code_Phase_Value() const { return Code_Phase_Value_; }

  void CA_Code(bool on) { set(kCaCode, on); }
  void P1_Code(bool on) { set(kP1Code, on); }
  void P2_Code(bool on) { set(kP2Code, on); }
  void CA_Phase(bool on) { set(kCaPhase, on); }
  void P1_Phase(bool on) { set(kP1Phase, on); }
  void P2_Phase(bool on) { set(kP2Phase, on); }
  void CA_Doppler(bool on) { set(kCaDoppler, on); }
  void P1_Doppler(bool on) { set(kP1Doppler, on); }
  void P2_Doppler(bool on) { set(kP2Doppler, on); }

 private:
  bool has(Code_Phase_Value bit) const { return (Code_Phase_Value_ & bit) != 0; }
  void set(Code_Phase_Value bit, bool on) {
    if (on)
      Code_Phase_Value_ |= bit;
    else
      Code_Phase_Value_ &= ~bit;
  }

  Code_Phase_Value Code_Phase_Value_;
  unsigned long min_inter;
};
