#include "records/records.h"


// Recording is built with the voice-list window; until then nothing records or replays.
void RecordStep(const std::string&, const std::string&, int) {}
void ClearRecordSteps() {}
int ReadRecordFile(const std::string&) { return 0; }
void PlayRecord() {}
