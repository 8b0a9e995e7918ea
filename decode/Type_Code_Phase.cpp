/*
 * Packs what a decoder can deliver into one 32-bit word, beside a minimum interval. The long
 * constructor ORs together one bit per argument, while the short one starts with an empty word
 * that the header's setters can fill. Both Construct forms run these constructors on the heap.
 */
#include "decode/Type_Code_Phase.h"

#include <new>

namespace {
// Lacks the Type_ prefix of the C++ class, so a query for "Type_Code_Phase" does not match here.
const char kClassName[] = "Code_Phase";

// Only the lowest bit of each flag counts: the flags are stored as one-bit
// fields, so a flag given as 2 sets nothing.
inline Type_Code_Phase::Code_Phase_Value flag(int on, Type_Code_Phase::Code_Phase_Value bit) {
  return (static_cast<unsigned>(on) & 1u) != 0 ? bit : 0u;
}
}  // namespace

// The header has setters for code, phase and Doppler bits only; the other flags and min_inter need
// the long constructor.
Type_Code_Phase::Type_Code_Phase(const char* name) : Object(name), Code_Phase_Value_(0), min_inter(0) {}

// The fourteen flags are plain ints, so swapped arguments still compile. With only ca_code,
// ca_phase and gps at 1, the word is 0x1 | 0x10 | 0x20000 = 0x20011.
Type_Code_Phase::Type_Code_Phase(const char* name, int ca_code, int p1_code, int p2_code, int ca_phase, int p1_phase,
                                 int p2_phase, int ca_doppler, int p1_doppler, int p2_doppler, int rtcm, int met,
                                 int gps, int glonass, int generates_rtcm, unsigned long min)
    : Object(name),
      Code_Phase_Value_(flag(ca_code, kCaCode) | flag(p1_code, kP1Code) | flag(p2_code, kP2Code) |
                        flag(ca_phase, kCaPhase) | flag(p1_phase, kP1Phase) | flag(p2_phase, kP2Phase) |
                        flag(ca_doppler, kCaDoppler) | flag(p1_doppler, kP1Doppler) | flag(p2_doppler, kP2Doppler) |
                        flag(rtcm, kRtcm) | flag(met, kMet) | flag(gps, kGps) | flag(glonass, kGlonass) |
                        flag(generates_rtcm, kGeneratesRtcm)),
      min_inter(min) {}

Type_Code_Phase::~Type_Code_Phase() = default;

Type_Code_Phase* Type_Code_Phase::Construct(const char* name) { return new (std::nothrow) Type_Code_Phase(name); }

Type_Code_Phase* Type_Code_Phase::Construct(const char* name, int ca_code, int p1_code, int p2_code, int ca_phase,
                                            int p1_phase, int p2_phase, int ca_doppler, int p1_doppler, int p2_doppler,
                                            int rtcm, int met, int gps, int glonass, int generates_rtcm,
                                            unsigned long min) {
  return new (std::nothrow) Type_Code_Phase(name, ca_code, p1_code, p2_code, ca_phase, p1_phase, p2_phase, ca_doppler,
                                            p1_doppler, p2_doppler, rtcm, met, gps, glonass, generates_rtcm, min);
}

const char* Type_Code_Phase::ClassName() { return kClassName; }

bool Type_Code_Phase::IsInheritedFrom(const char* class_name) const {
  // Own name first, then the base class continues the search.
  if (is_class_name(class_name, kClassName)) return true;
  return Object::IsInheritedFrom(class_name);
}

// Even a record with no flags set counts as valid.
bool Type_Code_Phase::IsValid() const { return true; }
