// The drawing library as the fuzzers reach it: the calls a module makes and the ones the host
// makes to set the library up and read its books.
#pragma once

#include "host/drawing.h"
#include "hostdraw/draw_control.h"
