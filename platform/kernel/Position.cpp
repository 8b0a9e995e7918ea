// Accessors of the position record (its fields and constructors are in the
// header).
#include "platform/kernel/Position.h"

#include <cstdint>
#include <cstring>

namespace {
// Indexed by the Solution_Type value, so the order must follow the enum: FIXED_SOL is 9 and finds
// the tenth text.
const char* const kSolutionNames[] = {
    "NO_SOLUTION", "UNKNOWN",   "SINGLE_POINT",   "CODE",      "CODE_SMOOTHED",  "TRIPLE_DIFF",
    "DGPS",        "FLOAT_SOL", "APPROX_FIX_SOL", "FIXED_SOL", "POSITION_KNOWN",
};
constexpr int kSolutionCount = sizeof kSolutionNames / sizeof kSolutionNames[0];
constexpr int kPointNumberLength = 8;
}  // namespace

void Position::Set_WGS(const double xyz[3]) { Set_WGS(xyz[0], xyz[1], xyz[2]); }

void Position::Set_WGS(const double& px, const double& py, const double& pz) {
  x = px;
  y = py;
  z = pz;
  flags |= kWgsValid;
}

int Position::Read_WGS(double xyz[3]) const { return Read_WGS(xyz[0], xyz[1], xyz[2]); }

int Position::Read_WGS(double& px, double& py, double& pz) const {
  // Without the validity bit the caller's variables stay untouched; the other flag-guarded reads
  // do the same.
  if ((flags & kWgsValid) == 0) return 0;
  px = x;
  py = y;
  pz = z;
  return 1;
}

void Position::Set_Clock_Err(const double& v) {
  clock_err = v;
  flags |= kClockErrValid;
}

int Position::Read_Clock_Err(double& v) const {
  if ((flags & kClockErrValid) == 0) return 0;
  v = clock_err;
  return 1;
}

void Position::Set_Clock_Drift(const double& v) {
  clock_drift = v;
  flags |= kClockDriftValid;
}

int Position::Read_Clock_Drift(double& v) const {
  if ((flags & kClockDriftValid) == 0) return 0;
  v = clock_drift;
  return 1;
}

void Position::Set_Solution(Solution_Type s) {
  solution = s;
  flags |= kSolutionValid;
}

// Ignores the validity bit, so a default-constructed record answers UNKNOWN.
Solution_Type Position::Get_Solution() const { return solution; }

int Position::Read_Solution(Solution_Type& s) const {
  // UNKNOWN counts as no answer even after Set_Solution(UNKNOWN), whereas a stored NO_SOLUTION is
  // returned as a value.
  if ((flags & kSolutionValid) == 0 || solution == UNKNOWN) return 0;
  s = solution;
  return 1;
}

const char* Position::Get_Solution_Name(Solution_Type s) {
  const int v = static_cast<int>(s);
  // Keeps the index inside the table: 11 or -1 gives "UNKNOWN".
  if (v < 0 || v >= kSolutionCount) return kSolutionNames[UNKNOWN];
  return kSolutionNames[v];
}

void Position::SetKinematic() { flags |= kKinematic; }
// Static is merely the absence of the kinematic bit, so a new record is static.
void Position::SetStatic() { flags &= ~kKinematic; }
int Position::IsKinematic() const { return (flags & kKinematic) != 0 ? 1 : 0; }
int Position::IsStatic() const { return IsKinematic() ? 0 : 1; }

void Position::Set_Point_Number(const char* name) {
  if (name == nullptr) return;
  int n = 0;
  // Stops after 8 characters, so n is at most 8 and the zero fits the 9-byte field. An empty name
  // is stored and still marked valid.
  while (n < kPointNumberLength && name[n] != '\0') {
    point_number[n] = name[n];
    ++n;
  }
  point_number[n] = '\0';
  flags |= kPointNumberValid;
}

int Position::Read_Point_Number(char* name) const {
  if ((flags & kPointNumberValid) == 0) return 0;
  // Copies the terminator too; the caller's buffer needs up to 9 bytes.
  std::memcpy(name, point_number, std::strlen(point_number) + 1);
  return 1;
}

void Position::Set_Time(double t) {
  // Written as a negation so that NaN is refused along with zero and negatives; a refused time
  // leaves the earlier one in place.
  if (!(t > 0.0)) return;
  time = t;
  flags |= kTimeValid;
}

void Position::Set_Time(int week, double seconds) {
  // Week 0 is refused but second 0 is accepted; seconds have no upper limit here.
  if (week <= 0 || !(seconds >= 0.0)) return;
  // The week product in signed 32-bit arithmetic, as the record has always
  // been filled (it cannot overflow for weeks below 3551).
  const std::int32_t week_seconds = static_cast<std::int32_t>(static_cast<std::uint32_t>(week) * 604800u);
  // Week 2000 with 100 seconds gives 1209600000 + 100 = 1209600100.
  time = week_seconds + seconds;
  flags |= kTimeValid;
}

int Position::Read_Time(double& t) {
  if ((flags & kTimeValid) == 0) return 0;
  t = time;
  return 1;
}

// No validity bit guards hdop or nsat: an unset value reads as 0.
void Position::SetHdop(double h) { hdop = h; }
double Position::GetHdop() { return hdop; }
void Position::SetNSat(int n) { nsat = n; }
int Position::GetNSat() { return nsat; }
