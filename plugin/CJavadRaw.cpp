// CJavadRaw: the module's raw decoder with its hidden window.
#include "plugin/CJavadRaw.h"

#include "decode/JAVAD.h"
#include "platform/host/select_decoder_type.h"
#include "plugin/resource.h"

#include <cstring>

namespace {

// Adapts a JAVAD or JAVAD_9600 decoder, chosen at construction, to the raw-decoder interface.
// Ephemeris requests are throttled through timer_id_: RequestEphemeris sets it, further calls
// return early while it is nonzero, and OnTimer on the hidden window clears it, so
// CreateNotifyWindow belongs before the first request. The receiver model comes from the decoder's
// reported type or, when that is not recognised and no model is set, from a modal dialog.
struct ModelName {
  const char* mixed;
  const char* upper;
  int code;
};
// Receiver types recognised from the receiver's own answer, by their leading
// letters.
const ModelName kModelNames[] = {
    {"Legacy", "LEGACY", RECEIVER_MODEL_LEGACY},
    {"Regency", "REGENCY", RECEIVER_MODEL_REGENCY},
    {"Odyssey", "ODYSSEY", RECEIVER_MODEL_ODYSSEY},
};

// Entries of the model dialog, in display order.
const struct {
  const char* text;
  int code;
} kModelChoices[] = {
    {"Javad Legacy", RECEIVER_MODEL_LEGACY},
    {"Javad Regency", RECEIVER_MODEL_REGENCY},
    {"Javad Odyssey", RECEIVER_MODEL_ODYSSEY},
};

bool starts_with(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

}  // namespace

CJavadRaw::CJavadRaw(bool compact, CWnd* parent) : CDialog(IDD_JAVAD, parent), compact_(compact) {
  if (compact_) {
    decoder_ = JAVAD_9600::Construct();
  } else {
    decoder_ = JAVAD::Construct();
  }
  if (decoder_ != nullptr) decoder_->Max_Code_Delta_Sat(kMaxCodeDeltaSat);
}

CJavadRaw::~CJavadRaw() = default;

// The destructor is protected, so a holder ends the object here. The window is destroyed first,
// while the object behind it is still whole; the pointer is invalid after this call.
int CJavadRaw::Release() {
  if (m_hWnd != nullptr) DestroyWindow();
  delete this;
  return 0;
}

const char* CJavadRaw::GetName() { return compact_ ? "Javad Compact" : "Javad"; }

bool CJavadRaw::CreateNotifyWindow(QzUnknown*) {
  if (m_hWnd != nullptr) return false;
  return Create(IDD_JAVAD, nullptr) != FALSE;
}

void CJavadRaw::RequestEphemeris(int) {
  if (timer_id_ != 0) return;  // a request is under way: the receiver is asked once per period
  timer_id_ = static_cast<unsigned>(SetTimer(TIMER_EPHEMERIS_REQUEST, kEphemerisRequestPeriodMs));
  if (decoder_ != nullptr) decoder_->Get_Ephemeris();
}

CString CJavadRaw::GetManufacturer() { return CString("Javad"); }

CString CJavadRaw::GetDescription() {
  CString description(compact_ ? "Javad Compact " : "Javad ");
  if (decoder_ != nullptr) description += decoder_->Get_Receiver_Type();
  return description;
}

int CJavadRaw::GetObsTypeCount(int kind) { return compact_ && kind == 4 ? 0 : 3; }

int CJavadRaw::GetObsType(int index) { return index == 0 ? 0 : index == 1 ? 1 : 2; }

int CJavadRaw::SetSampleInterval(double seconds) {
  // Seconds become whole milliseconds with the fraction cut off: 0.5 gives 500.
  if (decoder_ != nullptr) decoder_->Set_SampleRate(static_cast<unsigned long>(seconds * 1000.0));
  return 1;
}

int CJavadRaw::QueryOption(int) { return 1; }

bool CJavadRaw::SelectReceiverModel(DecoderSettings* settings) {
  if (settings == nullptr) return true;
  const char* type = decoder_ != nullptr ? decoder_->Get_Receiver_Type() : "";
  if (type == nullptr) type = "";
  // The prefix match is case-sensitive, hence two spellings per model: "LEGACY" matches, "legacy"
  // does not. A match overwrites a model_code already set.
  for (const ModelName& model : kModelNames) {
    if (starts_with(type, model.mixed) || starts_with(type, model.upper)) {
      settings->model_code = model.code;
      return true;
    }
  }
  // Only -1 opens the dialog; another code set beforehand is kept when the type is not recognised.
  if (settings->model_code == -1) {
    CSelectDecoderType* dialog = new CSelectDecoderType(CString(settings->name), nullptr);
    for (const auto& choice : kModelChoices) dialog->Add(choice.text, choice.code);
    dialog->DoModal();
    settings->model_code = dialog->GetSelected();
    delete dialog;
  }
  return true;
}

void CJavadRaw::OnTimer(UINT_PTR id) {
  // Killing the timer makes it one-shot: once it has fired after 35000 ms, the next
  // RequestEphemeris gets through, but this handler does not ask again itself.
  KillTimer(timer_id_);
  timer_id_ = 0;
  CDialog::OnTimer(id);
}

void CJavadRaw::DoDataExchange(CDataExchange*) {}
