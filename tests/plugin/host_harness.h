// A host, as the module sees one, for tests that load the built module:
//   LoadedModule       dlopen / dlsym("LoadApp") / dlclose of the module
//   TestHost           the host object: GetInterface(102) answers the
//                      interface manager (or null, to test that case)
//   TestInterMan       records RegisterObject / UnregisterObject / Release
//   BlockWindow        a host target whose window (owned by the creating
//                      thread, pumped by the test) receives WM_DATA_BLOCK;
//                      every block is looked at by a visitor and released
//   ObsSnapshot        the values of one observation block
//   GreisFile          a temporary recording written from GREIS records
//   EpochRecords       the records of one complete GREIS epoch
//   CountingHostApp    (block_accounting.h) the application object that
//                      counts blocks by class name
#pragma once

#include "hostapi/ARawObsBlock.h"
#include "hostapi/delivery.h"
#include "hostapi/host_interface.h"
#include "platform/kernel/Gps_Time.h"
#include "platform/window/win_services.h"
#include "plugin/block_accounting.h"
#include "support/civil_days.h"
#include "support/greis_writer.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace greis_test {

inline std::string module_path() { return std::string(GREIS_LIB_DIR) + "/libgreis_javad.so"; }

class LoadedModule {
 public:
  explicit LoadedModule(const std::string& path = module_path()) {
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
      error_ = dlerror();
      return;
    }
    load_app_ = reinterpret_cast<LoadAppFunction>(dlsym(handle_, "LoadApp"));
    if (load_app_ == nullptr) error_ = "LoadApp not exported";
  }
  ~LoadedModule() { close(); }
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;

  bool ok() const { return handle_ != nullptr && load_app_ != nullptr; }
  const std::string& error() const { return error_; }
  int LoadApp(QzUnknown* host) const { return load_app_(host); }
  // Another exported function of the module, nullptr when it has none.
  void* symbol(const char* name) const { return handle_ != nullptr ? dlsym(handle_, name) : nullptr; }
  // 0 when unloaded (or not loaded).
  int close() {
    int result = 0;
    if (handle_ != nullptr) result = dlclose(handle_);
    handle_ = nullptr;
    load_app_ = nullptr;
    return result;
  }

 private:
  void* handle_ = nullptr;
  LoadAppFunction load_app_ = nullptr;
  std::string error_;
};

class TestInterMan : public QzInterMan {
 public:
  void* GetInterface(int) override { return nullptr; }
  int Release() override { return ++releases; }
  int RegisterObject(int id, QzUnknown* object) override {
    registrations.emplace_back(id, object);
    objects[id] = object;
    return 0;
  }
  int UnregisterObject(int id, QzUnknown* object) override {
    unregistrations.emplace_back(id, object);
    if (objects[id] == object) objects.erase(id);
    return 0;
  }
  QzDecoderFactory* factory() {
    auto it = objects.find(ID_JAVAD_COMPACT_FACTORY);
    return it == objects.end() ? nullptr : static_cast<QzDecoderFactory*>(it->second);
  }

  int releases = 0;
  std::vector<std::pair<int, QzUnknown*>> registrations;
  std::vector<std::pair<int, QzUnknown*>> unregistrations;
  std::map<int, QzUnknown*> objects;
};

class TestHost : public QzUnknown {
 public:
  explicit TestHost(TestInterMan* manager) : manager_(manager) {}
  void* GetInterface(int id) override {
    asked.push_back(id);
    return id == ID_INTERFACE_MANAGER ? static_cast<void*>(manager_) : nullptr;
  }
  int Release() override { return 0; }
  // A host may lose its manager (null: id 102 answers null from now on).
  void set_manager(TestInterMan* manager) { manager_ = manager; }
  std::vector<int> asked;

 private:
  TestInterMan* manager_;
};

// The values of one observation block, for comparisons.
struct ObsSatellite {
  int number = 0;
  int channel = 0;
  double elevation = 0.0;
  double azimuth = 0.0;
  int state = 0;
  int lli[3] = {0, 0, 0};
  float snr[3] = {0, 0, 0};
  double code[3] = {0, 0, 0};
  double phase[3] = {0, 0, 0};
  double doppler[3] = {0, 0, 0};
};

struct ObsSnapshot {
  int week = 0;
  double sec = 0.0;
  double aux4 = 0.0, aux7 = 0.0;
  int flag6 = 0, flag8 = 0;
  bool dual = true;
  std::vector<int> types;
  std::vector<ObsSatellite> satellites;
};

inline ObsSnapshot snapshot(ARawObsBlock& b) {
  ObsSnapshot s;
  s.week = b.GetWeek();
  s.sec = b.GetSec();
  s.aux4 = b.GetEpochAux4();
  s.aux7 = b.GetEpochAux7();
  s.flag6 = b.GetEpochFlag6();
  s.flag8 = b.GetEpochFlag8();
  s.dual = b.GetDualFrequencyFlag();
  for (int i = 0; i < b.GetObsTypeCount(); ++i) s.types.push_back(b.GetObsType(i));
  for (int j = 0; j < b.GetSatelliteCount(); ++j) {
    ObsSatellite sat;
    sat.number = b.GetSatellite(j);
    sat.channel = b.GetChannel(j);
    sat.elevation = b.GetElevation(j);
    sat.azimuth = b.GetAzimuth(j);
    sat.state = b.GetSatelliteState(j);
    for (int t = 0; t < 3; ++t) {
      sat.lli[t] = b.GetLossOfLock(j, t);
      sat.snr[t] = b.GetSnr(j, t);
      sat.code[t] = b.GetCode(j, t);
      sat.phase[t] = b.GetPhase(j, t);
      sat.doppler[t] = b.GetDoppler(j, t);
    }
    s.satellites.push_back(sat);
  }
  return s;
}

// A host target with its own message window. The window belongs to the
// thread that makes the BlockWindow; that thread pumps it. Each received
// block is handed to the visitor (when set) and then released, as a host
// does; observation blocks are also kept as snapshots.
class BlockWindow : public QzHostTarget {
 public:
  using Visitor = std::function<void(ADataBlock& block, QzRawDecoder* raw)>;

  BlockWindow() { window_ = CreateMessageWindow(&BlockWindow::proc, this); }
  ~BlockWindow() override {
    pump();
    DestroyWindow(window_);
  }
  BlockWindow(const BlockWindow&) = delete;
  BlockWindow& operator=(const BlockWindow&) = delete;

  HWND GetWindow() override {
    ++window_requests;
    return answer_window ? window_ : nullptr;
  }
  HWND hwnd() const { return window_; }

  int pump() { return PumpMessages(window_); }
  // Pumps until done() or the timeout; the answer of done().
  bool pump_until(const std::function<bool()>& done, DWORD timeout_ms = 10000) {
    return PumpMessagesUntil(window_, done, timeout_ms);
  }

  Visitor visitor;
  bool answer_window = true;
  int window_requests = 0;
  std::vector<std::string> class_names;  // of every block received, in order
  std::vector<QzRawDecoder*> senders;
  std::vector<ObsSnapshot> observations;
  std::vector<std::thread::id> receiving_threads;

 private:
  static LRESULT proc(HWND, UINT message, WPARAM wParam, LPARAM lParam, void* context) {
    if (message != WM_DATA_BLOCK) return 0;
    auto* self = static_cast<BlockWindow*>(context);
    ADataBlock* block = BlockFromMessage(wParam);
    QzRawDecoder* raw = RawDecoderFromMessage(lParam);
    self->class_names.push_back(block->RefCountName().str());
    self->senders.push_back(raw);
    self->receiving_threads.push_back(std::this_thread::get_id());
    if (auto* obs = dynamic_cast<ARawObsBlock*>(block)) self->observations.push_back(snapshot(*obs));
    if (self->visitor) self->visitor(*block, raw);
    block->Release();
    return 0;
  }
  HWND window_ = nullptr;
};

// A temporary file holding the given bytes; removed at the end.
class GreisFile {
 public:
  explicit GreisFile(const std::string& bytes) {
    char name[] = "/tmp/greis_test_XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) {
      path_ = name;
      std::size_t written = 0;
      while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
      }
      ::close(fd);
    }
  }
  ~GreisFile() {
    if (!path_.empty()) std::remove(path_.c_str());
  }
  GreisFile(const GreisFile&) = delete;
  GreisFile& operator=(const GreisFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// ---- GREIS epochs built with the record writer --------------------------

constexpr double kSpeedOfLight = 299792458.0;

// GPS seconds since 6 January 1980 at 0 h of a date (no leap seconds: the
// receiver's date and time are GPS time).
inline double gps_seconds_of_date(int y, unsigned m, unsigned d) {
  return static_cast<double>(greis_calendar::days_from_civil(y, m, d) - greis_calendar::days_from_civil(1980, 1, 6)) *
         86400.0;
}

struct SatelliteValues {
  int prn;                      // GPS PRN (1 .. 37)
  std::int32_t code_raw[3];     // "rc", "r1", "r2": units 1e-11 s, offset 0.075 s
  std::uint32_t phase_raw[3];   // "pc", "p1", "p2": units 1/1024 cycle
  std::int32_t doppler_raw;     // "DC": units 1e-4 Hz
  std::uint8_t snr;             // "EC": dB-Hz
  std::uint16_t tracking_time;  // "TC"
  std::int8_t elevation;        // "EL": degrees
  std::uint8_t azimuth;         // "AZ": units of 2 degrees
};

// Expected block values of a satellite, as the decoder and the observation
// client compute them.
inline double expected_code(std::int32_t raw) { return (raw * 1e-11 + 0.075) * kSpeedOfLight; }
// Phases that move by less than half the wrap range from epoch to epoch.
inline double expected_phase(std::uint32_t raw) { return raw / 1024.0; }
// The decoder stores -(raw * 1e-4) as a float; the block carries it negated.
inline double expected_doppler(std::int32_t raw) {
  return static_cast<double>(static_cast<float>(-(raw * 1e-4))) * -1.0;
}

// One epoch of GPS satellites with every record the JAVAD variants require
// (and Doppler, elevation, azimuth), ending with "||".
inline std::string epoch_records(std::uint32_t time_of_day_ms, const std::vector<SatelliteValues>& sats,
                                 bool with_date = false, int year = 2020, unsigned month = 6, unsigned day = 1) {
  std::string out;
  if (with_date) {
    out += record("RD", Body().u16(static_cast<unsigned>(year)).u8(month).u8(day).u8(0).u8(0).u8(0));
  }
  out += record("~~", Body().u32(time_of_day_ms));
  Body si;
  for (const auto& s : sats) si.u8(static_cast<unsigned>(s.prn));
  out += record("SI", si);
  const char* code_ids[3] = {"rc", "r1", "r2"};
  const char* phase_ids[3] = {"pc", "p1", "p2"};
  for (int b = 0; b < 3; ++b) {
    Body body;
    for (const auto& s : sats) body.i32(s.code_raw[b]);
    out += record(code_ids[b], body);
  }
  for (int b = 0; b < 3; ++b) {
    Body body;
    for (const auto& s : sats) body.u32(s.phase_raw[b]);
    out += record(phase_ids[b], body);
  }
  Body dc, ec, tc, el, az;
  for (const auto& s : sats) {
    dc.i32(s.doppler_raw);
    ec.u8(s.snr);
    tc.u16(s.tracking_time);
    el.i8(s.elevation);
    az.u8(s.azimuth);
  }
  out += record("DC", dc);
  out += record("EC", ec);
  out += record("EL", el);
  out += record("AZ", az);
  out += record("TC", tc);
  out += record("||", Body());
  return out;
}

// A plain recording: n epochs, one second apart, of the given satellites
// whose values move a little from epoch to epoch (tracking times grow, so
// only the first epoch carries loss of lock).
struct Recording {
  std::string bytes;
  std::vector<std::vector<SatelliteValues>> epochs;
  std::vector<double> times;  // GPS seconds since the origin
};

inline Recording make_recording(int n, std::uint32_t first_ms = 3600000, int year = 2020, unsigned month = 6,
                                unsigned day = 1) {
  Recording r;
  const int prns[] = {3, 17, 29};
  for (int e = 0; e < n; ++e) {
    std::vector<SatelliteValues> sats;
    for (int k = 0; k < 3; ++k) {
      SatelliteValues s{};
      s.prn = prns[k];
      for (int b = 0; b < 3; ++b) {
        s.code_raw[b] = 100000000 + 1000000 * k + 1000 * e + b;
        s.phase_raw[b] =
            1000000u + 4096u * static_cast<unsigned>(e) + 100u * static_cast<unsigned>(k) + static_cast<unsigned>(b);
      }
      s.doppler_raw = 12345 * (k + 1) - 100 * e;
      s.snr = static_cast<std::uint8_t>(40 + k);
      s.tracking_time = static_cast<std::uint16_t>(100 + e);
      s.elevation = static_cast<std::int8_t>(20 + 10 * k);
      s.azimuth = static_cast<std::uint8_t>(30 + 20 * k);
      sats.push_back(s);
    }
    const std::uint32_t ms = first_ms + 1000u * static_cast<unsigned>(e);
    r.bytes += epoch_records(ms, sats, e == 0, year, month, day);
    r.epochs.push_back(sats);
    r.times.push_back(gps_seconds_of_date(year, month, day) + ms * 0.001);
  }
  return r;
}

// The command texts in the bytes the decoder wrote to its command channel, in
// order: for a command line the text after its tag ("dm,,/msg/jps"), for a
// print request "print," and the parameter name. Other text ("\ndm\n") is
// not listed.
inline std::vector<std::string> command_texts(const std::string& written) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < written.size()) {
    std::size_t end = written.find('\n', start);
    if (end == std::string::npos) end = written.size();
    const std::string line = written.substr(start, end - start);
    start = end + 1;
    if (line.size() < 2 || line[0] != '%') continue;
    const std::size_t tag_end = line.find('%', 1);
    const std::size_t at = line.rfind('@');
    if (tag_end == std::string::npos || at == std::string::npos || at < tag_end) continue;
    out.push_back(line.substr(tag_end + 1, at - tag_end - 1));
  }
  return out;
}

inline int count_of(const std::vector<std::string>& texts, const std::string& text) {
  int n = 0;
  for (const auto& t : texts) n += t == text ? 1 : 0;
  return n;
}

inline Gps_Time gps_time_of(double t) {
  return Gps_Time(static_cast<unsigned short>(std::floor(t / 604800.0)), std::fmod(t, 604800.0));
}

}  // namespace greis_test
