// The module's resources: the hidden dialog of the raw decoder.
#pragma once

#include "platform/window/extension_module.h"

constexpr UINT IDD_JAVAD = 21399;

// The module's resource table; its address is the module's instance handle.
extern const ModuleResources kJavadModuleResources;
