#pragma once
// `ornavek --import-midnam IN.midnam [OUT.txt]`: converts a MIDI Name Document into a
// voice-list file (the other documents of its folder lend it patch lists and bank selects),
// written to OUT.txt, or to standard output without it: exactly the file's bytes, CR LF.
// `ornavek --import-midnam IN.midnam... --out-dir DIR` converts each IN into DIR/NAME.txt
// (NAME: IN's name without its extension), reading each folder's documents once for all.
//
// Standard error names everything the voice list cannot carry, one line each, as
// IN.midnam: text. Exit 0 when converted (omissions included), 1 when nothing can be
// converted or written (one line why; nothing is written; with --out-dir: when an IN is
// not converted or written, the others still are), 2 for a usage error.
#include <cstdio>
#include <string>
#include <vector>

bool IsHeadlessImportMidnamCommand(const std::vector<std::string>& args);
int RunHeadlessImportMidnam(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
