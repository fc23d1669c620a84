#pragma once
// `ornavek --voice-list FILE [--group K]`: loads FILE as a click in the voice-list window's
// file list does (no display, no MIDI ports, "Use MIDI Connections Set In User Files" off,
// the settings read but never written), chooses item K of the group combo box when asked,
// and writes what the window then shows, LF after each line:
//
//   title<TAB><title of the window>
//   group<TAB><i><TAB><text>                       every group combo item
//   voice<TAB><i><TAB><shown text><TAB><file line>  every voice list item
//   tree<TAB><level><TAB><item value><TAB><text>    every message tree item, top to bottom
//
// Standard error names every line that the window will not show or will not send, and why,
// as FILE:LINE: text. Exit 0 when loaded, 1 when not (nothing on standard output), 2 for a
// usage error (a K that is no item of the group combo box included).
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

bool IsHeadlessVoiceListCommand(const std::vector<std::string>& args);
int RunHeadlessVoiceList(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

// One line of a voice-list text that the window will not show or will not send.
struct VoiceListNote {
  int line = 0;  // from 1, in the file
  std::string text;
};
// The notes for a decoded voice-list text (one that has an empty line), by line.
std::vector<VoiceListNote> CheckVoiceList(std::string_view text);
// What the window shows after loading: the lines of standard output.
std::string VoiceListViewText();
