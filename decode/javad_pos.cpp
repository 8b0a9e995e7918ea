// Position records of the GREIS stream: the receiver's own navigation
// solution as cartesian position and velocity ("PV") or cartesian position
// ("PO"), each valid one delivered as a kernel Position through the
// decoder's position server. The navigation status ("SS") is accepted and
// ignored.
//
// A body shorter than the base part of its row is not decoded: the handler
// answers false and the framing reports the record as failed.
#include <cstdint>

#include "decode/JAVAD_Base.h"
#include "platform/kernel/mTime.h"

namespace {

using greis::kReportSource;
using greis::kWeek900;
constexpr double kResolution = 0.001;
constexpr std::size_t kMissingListSize = 256;

}  // namespace

struct JAVAD_Base::PositionLayout {
  const char* id;
  std::uint32_t solution_offset;  // u1 solution type (the last field of the base part); 0 = no solution
  int line_no_time;
  int line_before_week_900;
  Err_Code code_before_week_900;
  int line_no_solution;
};

namespace {

constexpr Err_Code kErrObsData = 47;
constexpr Err_Code kErrNoSolution = 64;

}  // namespace

bool JAVAD_Base::Position_And_Velocity() {
  static constexpr PositionLayout kLayout = {"PV", 44, 1440, 1447, 64, 1460};
  return deliver_position(kLayout);
}

bool JAVAD_Base::Cartesian_Position() {
  static constexpr PositionLayout kLayout = {"PO", 28, 1499, 1506, 40, 1518};
  return deliver_position(kLayout);
}

bool JAVAD_Base::Satellite_Navigation_Status() { return true; }

bool JAVAD_Base::deliver_position(const PositionLayout& layout) {
  if (!record_holds_base()) return false;
  const greis::BodyReader body = record_body();
  const mTime when(epochTime);
  if ((receivedMask & time_data) == 0) {
    char missing[kMissingListSize];
    missing_records(time_data, missing, sizeof missing);
    Error_Handler::Set(kReportSource, layout.line_no_time)
        .Print_Out(ST_ERROR, kErrObsData, CST(2008), when.get_day(kResolution), when.get_month(kResolution),
                   when.get_year(kResolution), when.get_hour(kResolution), when.get_min(kResolution),
                   when.get_secs(kResolution), missing);
    return true;
  }
  if (epochTime < kWeek900) {
    Error_Handler::Set(kReportSource, layout.line_before_week_900)
        .Print_Out(ST_ERROR, layout.code_before_week_900, CST(2010), description_of(layout.id));
    return true;
  }
  Position* position = Malloc_Pos();
  if (position == nullptr) return false;
  if (body.u1(layout.solution_offset) == 0) {
    Free_Pos(position);
    Error_Handler::Set(kReportSource, layout.line_no_solution)
        .Print_Out(ST_ERROR, kErrNoSolution, CST(2011), when.get_day(kResolution), when.get_month(kResolution),
                   when.get_year(kResolution), when.get_hour(kResolution), when.get_min(kResolution),
                   when.get_secs(kResolution));
    return true;
  }
  position->Set_Solution(SINGLE_POINT);
  position->Set_WGS(body.f8(0), body.f8(8), body.f8(16));
  position->Set_Time(epochTime);
  Send_Pos(position);
  return true;
}
