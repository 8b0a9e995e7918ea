#pragma once
// GLONASS_Decoder is declared with the other constellation bases.
#include "decode/GPS_GLONASS_Decoder.h"
