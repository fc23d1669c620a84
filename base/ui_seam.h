#pragma once
// The seam between the logic and whatever shows windows. Message boxes, questions, file and
// folder dialogs, the clipboard and opening a web page go through replaceable functions:
// the Qt layer installs real ones, tests install scripted ones. Nothing in the logic blocks
// on a real dialog in a test.
//
// Work that a MIDI or timer thread wants done on the main thread (button states, panel
// colour, key lighting) is posted here and run by the main thread in posting order.

#include <cstdint>
#include <functional>
#include <string>

namespace ui {

enum class Icon { Warning, Information, Question, Error };
enum class Answer { Yes, No, Cancel };

struct Seam {
  // A box with one OK button.
  std::function<void(const std::string& title, const std::string& text, Icon icon)> messageBox;
  // A Yes/No question.
  std::function<Answer(const std::string& title, const std::string& text)> askYesNo;
  // File dialogs: the chosen path, empty when cancelled. `filter` is "Name (*.ext)".
  std::function<std::string(const std::string& title, const std::string& directory, const std::string& filter,
                            const std::string& defaultName)>
      openFile;
  std::function<std::string(const std::string& title, const std::string& directory, const std::string& filter,
                            const std::string& defaultName)>
      saveFile;
  std::function<std::string(const std::string& title, const std::string& directory)> chooseFolder;
  // Text input: false when cancelled.
  std::function<bool(const std::string& title, const std::string& label, std::string& value)> inputText;
  std::function<void(const std::string& text)> setClipboard;
  std::function<bool(const std::string& address)> openAddress;
  // Called (from any thread) when posted work is waiting; the GUI then calls RunPostedWork
  // on its main thread.
  std::function<void()> wakeMainThread;
  // Called after the logic changed control state that the windows show.
  std::function<void()> stateChanged;
  // Called on the main thread while a long send runs (at most every few milliseconds):
  // the windows show the progress and take their pending events, so they paint and answer
  // meanwhile. Called once more with `ended` when the send is over.
  std::function<void(std::uint64_t sentBytes, std::uint64_t totalBytes, bool ended)> keepAlive;
};

// The installed seam. Its defaults do nothing and answer No / cancel.
Seam& Dialogs();
void InstallDefaultSeam();

// Shorthands that call the seam's functions when they are set.
void MessageBox(const std::string& title, const std::string& text, Icon icon = Icon::Warning);
Answer AskYesNo(const std::string& title, const std::string& text);
void SetClipboard(const std::string& text);
bool OpenAddress(const std::string& address);
void StateChanged();
void KeepAlive(std::uint64_t sentBytes, std::uint64_t totalBytes, bool ended);

// Posting work to the main thread (any thread may post; order is kept).
void PostToMain(std::function<void()> work);
// Runs everything posted so far; main thread only. Returns how many items ran.
int RunPostedWork();

}  // namespace ui
