// The position record a decoder reports one receiver position in: WGS-84
// Cartesian coordinates, clock error and drift, dilution of precision, number
// of satellites, time, solution type, point name and the static/kinematic
// flag, each optional item guarded by a validity bit of `flags`.
//
// The kernel's position server allocates these records. The fields and the
// constructors are defined here, the accessors in Position.cpp beside it.
#pragma once

#include <cstdint>

enum Solution_Type {
  NO_SOLUTION = 0,
  UNKNOWN = 1,
  SINGLE_POINT = 2,
  CODE = 3,
  CODE_SMOOTHED = 4,
  TRIPLE_DIFF = 5,
  DGPS = 6,
  FLOAT_SOL = 7,
  APPROX_FIX_SOL = 8,
  FIXED_SOL = 9,
  POSITION_KNOWN = 10,
};

class Position {
 public:
  // Bits of flags.
  static constexpr std::uint32_t kKinematic = 1;
  static constexpr std::uint32_t kWgsValid = 2;
  static constexpr std::uint32_t kClockErrValid = 8;
  static constexpr std::uint32_t kClockDriftValid = 16;
  static constexpr std::uint32_t kPointNumberValid = 64;
  static constexpr std::uint32_t kSolutionValid = 128;
  static constexpr std::uint32_t kTimeValid = 256;

  double x, y, z;  // WGS-84, metres
  double clock_err;
  double clock_drift;
  double hdop;
  int nsat;
  double time;  // seconds since the GPS origin
  std::uint32_t flags;
  Solution_Type solution;
  char point_number[9];  // at most 8 characters and a terminating zero

  Position()
      : x(0.0),
        y(0.0),
        z(0.0),
        clock_err(0.0),
        clock_drift(0.0),
        hdop(0.0),
        nsat(0),
        time(0.0),
        flags(0),
        solution(UNKNOWN),
        point_number{} {}
  explicit Position(Solution_Type s) : Position() {
    solution = s;
    flags |= kSolutionValid;
  }

  // Defined in Position.cpp.
  void Set_WGS(const double xyz[3]);
  void Set_WGS(const double& x, const double& y, const double& z);
  int Read_WGS(double xyz[3]) const;
  int Read_WGS(double& x, double& y, double& z) const;
  void Set_Clock_Err(const double& v);
  int Read_Clock_Err(double& v) const;
  void Set_Clock_Drift(const double& v);
  int Read_Clock_Drift(double& v) const;
  void Set_Solution(Solution_Type s);
  Solution_Type Get_Solution() const;
  int Read_Solution(Solution_Type& s) const;
  static const char* Get_Solution_Name(Solution_Type s);
  void SetKinematic();
  void SetStatic();
  int IsKinematic() const;
  int IsStatic() const;
  void Set_Point_Number(const char* name);
  int Read_Point_Number(char* name) const;
  void Set_Time(double t);
  void Set_Time(int week, double seconds);
  int Read_Time(double& t);
  void SetHdop(double h);
  double GetHdop();
  void SetNSat(int n);
  int GetNSat();
};
