// Everything the kernel library offers, in one include.
#pragma once

#include "platform/kernel/Byte_Server.h"
#include "platform/kernel/EPO_DATA.h"
#include "platform/kernel/Error_Handler.h"
#include "platform/kernel/Gps_Time.h"
#include "platform/kernel/Object.h"
#include "platform/kernel/Position.h"
#include "platform/kernel/SynchronReceiverSimulator.h"
#include "platform/kernel/mTime.h"
#include "platform/kernel/nav_records.h"
#include "platform/kernel/servers.h"
