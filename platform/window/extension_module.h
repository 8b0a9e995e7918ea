// Extension-module start-up of the window framework stand-in, mapped onto the
// load and unload of a shared library.
//
// A module describes its resources in a static ModuleResources table; the
// address of that table is the module's HINSTANCE. AfxInitExtensionModule
// records it; a CDynLinkLibrary chains the module's resources into the
// process-wide resource search (AfxFindDialogTemplate) until it is destroyed.
// ModuleEntryBinding runs the module's raw-entry hook and entry point with
// DLL_PROCESS_ATTACH when the library is loaded (static initialisation) and
// the entry point with DLL_PROCESS_DETACH when it is unloaded.
#pragma once

#include "platform/window/cwnd.h"
#include "platform/window/win_types.h"

// Window styles used in dialog templates.
constexpr DWORD WS_POPUP = 0x80000000u;
constexpr DWORD WS_VISIBLE = 0x10000000u;
constexpr DWORD WS_CAPTION = 0x00C00000u;
constexpr DWORD WS_SYSMENU = 0x00080000u;
constexpr DWORD DS_MODALFRAME = 0x00000080u;

struct DialogControl {
  int id;
  const char* kind;  // "BUTTON", "DEFPUSHBUTTON", ...
  const char* text;
  int x, y, cx, cy;  // dialog units
};

struct DialogTemplate {
  UINT id;
  const char* caption;
  int cx, cy;  // dialog units
  const char* font;
  int font_points;
  DWORD style;
  const DialogControl* controls;
  int control_count;
};

struct ModuleResources {
  const char* module_name;
  const DialogTemplate* dialogs;
  int dialog_count;
};

struct AFX_EXTENSION_MODULE {
  BOOL bInitialized = FALSE;
  HINSTANCE hModule = nullptr;
  HINSTANCE hResource = nullptr;
  void* pFirstSharedClass = nullptr;
  void* pFirstSharedFactory = nullptr;
};

// False (and nothing recorded) for a null instance.
BOOL AfxInitExtensionModule(AFX_EXTENSION_MODULE& state, HINSTANCE instance);
// Takes the module's CDynLinkLibrary objects out of the chain and deletes them.
void AfxTermExtensionModule(AFX_EXTENSION_MODULE& state, BOOL all = FALSE);

class CDynLinkLibrary : public CObject {
 public:
  // Chains state's resources into the resource search (made with new; ended by
  // AfxTermExtensionModule, or by delete).
  explicit CDynLinkLibrary(AFX_EXTENSION_MODULE& state, BOOL system = FALSE);
  ~CDynLinkLibrary() override;
  CDynLinkLibrary(const CDynLinkLibrary&) = delete;
  CDynLinkLibrary& operator=(const CDynLinkLibrary&) = delete;

  HINSTANCE m_hModule;
  HINSTANCE m_hResource;
  BOOL m_bSystem;
};

// Searches the chained modules' resources, last chained first; null when none
// holds the template.
const DialogTemplate* AfxFindDialogTemplate(UINT id);

constexpr DWORD DLL_PROCESS_DETACH = 0;
constexpr DWORD DLL_PROCESS_ATTACH = 1;
constexpr DWORD DLL_THREAD_ATTACH = 2;
constexpr DWORD DLL_THREAD_DETACH = 3;

using DllEntryPoint = BOOL (*)(HINSTANCE instance, DWORD reason, void* reserved);

// A static object of the module: its construction runs raw_entry (may be null)
// and then entry with DLL_PROCESS_ATTACH; its destruction runs entry with
// DLL_PROCESS_DETACH when the attach succeeded. A failed attach cannot refuse
// the load of a shared library; attached() answers false then and the module
// must offer nothing.
class ModuleEntryBinding {
 public:
  ModuleEntryBinding(HINSTANCE instance, DllEntryPoint raw_entry, DllEntryPoint entry);
  ~ModuleEntryBinding();
  ModuleEntryBinding(const ModuleEntryBinding&) = delete;
  ModuleEntryBinding& operator=(const ModuleEntryBinding&) = delete;
  bool attached() const { return attached_; }

 private:
  HINSTANCE instance_;
  DllEntryPoint entry_;
  bool attached_ = false;
};
