// Everything of the window framework stand-in in one include.
#pragma once

#include "platform/window/app.h"
#include "platform/window/csemaphore.h"
#include "platform/window/cstring.h"
#include "platform/window/cwnd.h"
#include "platform/window/extension_module.h"
#include "platform/window/win_services.h"
#include "platform/window/win_types.h"
