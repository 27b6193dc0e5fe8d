/* Every header of the host interface compiled as ISO C11, in both builds: the interface is
   declared for C callers, and this proves it rather than assumes it.  In the Windows build the
   layout header also checks every record's size and field offsets, in C as the module's
   dispatch checks them in C++. */
#include "host/drawing.h"
#include "host/host_api.h"
#include "host/host_layout.h"
#include "host/host_suites.h"
#include "host/host_types.h"
#include "host/panel_layout.h"

/* One declaration, so that the unit is not empty where the layout checks are left out. */
typedef int HostHeadersCompileAsC;
