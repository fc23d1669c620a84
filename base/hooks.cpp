/*
 * Holds the program's one shared hook record.
 */
#include "base/hooks.h"

// Member initialisers leave every hook null until set.
ProgramHooks gHooks;
