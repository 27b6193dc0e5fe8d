/* The drawing library moved to hostdraw/, a peer of the host; this name still leads to its
   host-side header for code written against the old place.  New code includes
   "hostdraw/draw_control.h". */
#include "hostdraw/draw_control.h"
