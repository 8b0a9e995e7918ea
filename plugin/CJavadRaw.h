// CJavadRaw: the raw decoder the factory makes, with its hidden dialog window
// (template 21399) that receives the ephemeris-request timer.
#pragma once

#include "platform/window/cwnd.h"
#include "plugin/CRawDecoder.h"

constexpr UINT_PTR TIMER_EPHEMERIS_REQUEST = 32115;
constexpr UINT kEphemerisRequestPeriodMs = 35000;

// An interface with no operations: marks the module's raw decoders.
class QzJavad {
 public:
  virtual ~QzJavad() = default;
};

class CJavadRaw : public CDialog, public CRawDecoder, public QzJavad {
 public:
  // compact: a JAVAD_9600 decoder ("Javad Compact"), else a JAVAD ("Javad").
  CJavadRaw(bool compact, CWnd* parent);
  CJavadRaw(const CJavadRaw&) = delete;
  CJavadRaw& operator=(const CJavadRaw&) = delete;

  int Release() override;
  const char* GetName() override;
  bool CreateNotifyWindow(QzUnknown* host) override;
  void RequestEphemeris(int unused) override;
  CString GetManufacturer() override;
  CString GetDescription() override;
  int GetObsTypeCount(int kind) override;
  int GetObsType(int index) override;
  int SetSampleInterval(double seconds) override;
  int QueryOption(int value) override;
  bool SelectReceiverModel(DecoderSettings* settings) override;

  // The hidden window: WM_TIMER only.
  void OnTimer(UINT_PTR id) override;
  void DoDataExchange(CDataExchange* dx) override;

 protected:
  ~CJavadRaw() override;

 private:
  bool compact_;
};
