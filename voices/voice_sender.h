#pragma once
// Sending a selection of the loaded voice list: a voice or drum kit, a message entry and its
// re-sending from the sliders or the on-screen keyboard, and the audition that can follow a
// voice so that the new sound is heard at once.
//
// Data bytes of channel messages go out as their low seven bits and a status byte carries
// the output channel's low four bits, so that no value of a file can put a status byte
// inside a message; the monitor lines show the numbers as they go out, as the record player's
// lines do.
//
// Threads: AuditionTick runs on the timer thread of slot 0; everything else runs on the main
// thread. The tick reads the audition list, its scale and the output channel and handle; the
// main thread changes the list only while no audition plays (StopAudition first).
#include <atomic>
#include <cstdint>
#include <string>

#include "smf/timed_event.h"

// How the recorder takes a step: added after the current line, or replacing it, so that a
// slider dragged while recording keeps one line per entry.
constexpr int kRecordStepAdd = 0;
constexpr int kRecordStepReplace = 1;

// Written when auditioning is switched on and no file gives events.
inline constexpr const char* kInternalAuditionLine = "Internal auditioning preset will be played";

// The audition list: from a MIDI file, or the internal pattern; empty while auditioning is
// off. Its scale is the milliseconds per time unit (1 for the internal pattern).
extern smf::EventList gAuditionEvents;
extern std::atomic<float> gAuditionScale;
// 1 ms timer periods since the audition started. The audition keeps its own counter, so a
// paused file playback resumes where it was.
extern std::atomic<std::int32_t> gAuditionTicks;

// Voice list item `index` (a voice, or a drum kit while the drum kits are shown).
void SendVoiceEntry(int index);
// The message tree item with item value `itemValue` (block * 65536 + line).
void SendMessageEntry(std::int32_t itemValue);
// The entry sent last, with the bytes the sliders or the keyboard changed since.
void ResendMessageEntry();

// Plays `list` from its start on timer slot 0 (it must stay alive while it plays). A running
// timer of the slot (file or audition) is stopped and the output silenced first. Nothing
// happens without an output port or with an empty list.
void PlayAudition(const smf::EventList& list);
// One timer period: sends what is due at this tick.
void AuditionTick();
// True while the audition's timer is the one that runs on slot 0.
bool AuditionRunning();
// Ends a running audition (timer stopped, playback timer id 0); nothing when none runs.
void StopAudition();

// The internal pattern: nine notes from 12 to 108, then three chords, with seeded jitter.
void BuildInternalAudition(smf::EventList& list, std::uint32_t seed);
// Fills the audition list from the MIDI file at `path` and writes its path to the monitor
// list; when the file gives no events, the internal pattern with its line. True for a file.
// The file the main window has loaded is not touched.
bool LoadAudition(const std::string& path);
// Auditioning off: the list emptied (after stopping a running audition).
void ClearAudition();

// A slider's value label: decimal, or two upper-case hexadecimal digits while the
// selection kind is system exclusive.
std::string SliderLabelText(int position);

// Nothing sent yet, no audition (tests and shutdown).
void ResetVoiceSender();
