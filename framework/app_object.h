// Declares a program's one application object. In the Windows builds it is a static
// object, constructed before the entry point runs. In the host build each simulated
// run of the program constructs its own (see framework/host_run.h), since one Linux
// process hosts many simulated program runs.
#pragma once

#if defined(_WIN32)
#define KORVA_APPLICATION_OBJECT(theClass, name) theClass name;
#else
#define KORVA_APPLICATION_OBJECT(theClass, name)
#endif
