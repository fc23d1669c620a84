#pragma once
// The program's state as a whole, over every module's own reset. Main thread only.

// Empties the long-lived containers (sysex dumps, record, file events, the voice-list
// files and the loaded voice list, the loaded file, the keyboard's figures). The second
// half of shutdown, after the ports are closed.
void ReleaseProgramResources();
// Every module back to its state before start-up, hooks installed, settings at their
// first-run values; the virtual backend without devices. Tests call it between cases.
void ResetProgramState();
