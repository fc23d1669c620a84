/*
 * Replaces the program's dialog, clipboard and address hooks with lambdas that log each request
 * and answer from queues the test fills beforehand. An empty queue acts like a user who declines:
 * No, an empty path or a false return. The lambdas hold `this`, so the object must outlive their
 * use; its destructor reinstalls the default seam.
 */
#include "support/scripted_seam.h"

ScriptedSeam::ScriptedSeam() {
  ui::Seam& s = ui::Dialogs();
  s.messageBox = [this](const std::string& title, const std::string& text, ui::Icon icon) {
    boxes.push_back({title, text, icon});
  };
  s.askYesNo = [this](const std::string& title, const std::string& text) {
    questions.push_back(title + "\n" + text);
    if (answers.empty()) return ui::Answer::No;
    auto a = answers.front();
    answers.pop_front();
    return a;
  };
  auto file = [this](const std::string& title, const std::string& dir, const std::string& filter,
                     const std::string& def) {
    dialogTitles.push_back(title);
    dialogDirectories.push_back(dir);
    dialogFilters.push_back(filter);
    dialogDefaults.push_back(def);
    if (fileAnswers.empty()) return std::string();
    auto a = fileAnswers.front();
    fileAnswers.pop_front();
    return a;
  };
  s.openFile = file;
  s.saveFile = file;
  s.chooseFolder = [file](const std::string& title, const std::string& dir) { return file(title, dir, "", ""); };
  // Logs a title but no directory, filter or default, so after an input dialog those lists no
  // longer share indexes with dialogTitles.
  s.inputText = [this](const std::string& title, const std::string&, std::string& value) {
    dialogTitles.push_back(title);
    if (textAnswers.empty()) return false;
    value = textAnswers.front();
    textAnswers.pop_front();
    return true;
  };
  s.setClipboard = [this](const std::string& text) { clipboard = text; };
  s.openAddress = [this](const std::string& address) {
    openedAddresses.push_back(address);
    return browserStarts;
  };
}

ScriptedSeam::~ScriptedSeam() { ui::InstallDefaultSeam(); }
