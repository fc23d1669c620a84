// The voice-list window's commands: placeholders until the voice lists, sending and
// records are wired in.
#include "app/voice_window.h"

void SetUpVoiceListWindow() {}
void ClickLoadVoiceList() {}
void ClickSendMsbLsb(bool) {}
void ClickZeroBasedPrg(bool) {}
void ClickVoiceListItem(int) {}
void ClickMessageTreeItem(int) {}
void ChooseVoiceGroup(int) {}
void MoveFirstSlider(int) {}
void MoveSecondSlider(int) {}
void PressOnFocusedVoiceList() {}
void ReleaseOnFocusedSlider() {}
void KeyReleaseOnFocusedSlider() {}
void ClickConvert() {}
bool ClickSendOnChn(bool down) { return down; }
void ChooseRecordChannel(int) {}
void ClickPlayRecord() {}
void ClickNewRecord() {}
void ClickRecord(bool) {}
void ClickRemoveRecording(bool) {}
void ChangeRecordCombo(const std::string&) {}
void RunVoiceMenuCommand(int) {}
int ToggleMenuCheck(int) { return 0; }
