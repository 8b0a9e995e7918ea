// Dialog template 21399: the raw decoder's hidden window.
#include "plugin/resource.h"

namespace {
const DialogControl kJavadControls[] = {
    {IDOK, "DEFPUSHBUTTON", "OK", 129, 7, 50, 14},
    {IDCANCEL, "PUSHBUTTON", "Cancel", 129, 24, 50, 14},
};
// Popup with caption, system menu and modal frame; not visible.
const DialogTemplate kJavadDialogs[] = {
    {IDD_JAVAD, "JAVAD", 186, 95, "MS Sans Serif", 8, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
     kJavadControls, 2},
};
}  // namespace

const ModuleResources kJavadModuleResources = {"greis_javad", kJavadDialogs, 1};
