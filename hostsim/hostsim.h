// Our host: loads an effect module as the compositing host would, plays the host's side of
// every hook and callback, and keeps the books the tests read.  A library first: the tests
// and the `huesift` program drive it through this header, and so does any other front end.
// Everything lives in namespace hostsim.
//
// Text: every string table the host builds holds UTF-8 (a localised table is decoded from its
// code page when it is loaded; line breaks become "\n", the copyright sign U+00A9), so what a
// module writes into a message buffer or a parameter name is ready to show as it is.
#pragma once

// The umbrella of the library's public headers, one per concern.
#include "hostsim/books.h"      // misbehaviours, faults, the call log and the counts
#include "hostsim/host.h"       // the host, its configuration and commands
#include "hostsim/image.h"      // images as front ends hand them over
#include "hostsim/instances.h"  // instances and the render cycle
#include "hostsim/module.h"     // module files, resources and loading
#include "hostsim/sources.h"    // what a front end plugs in
#include "hostsim/streams.h"    // parameter streams and the write-back suites
#include "hostsim/views.h"      // views, UI events and the event cycle
