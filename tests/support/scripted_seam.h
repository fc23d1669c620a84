#pragma once
// A dialog seam for tests: records every box and answers questions from a script.
#include <deque>
#include <string>
#include <vector>

#include "base/ui_seam.h"

struct ShownBox {
  std::string title;
  std::string text;
  ui::Icon icon;
};

class ScriptedSeam {
 public:
  // Installs itself as the program's seam; the destructor puts the defaults back.
  ScriptedSeam();
  ~ScriptedSeam();
  ScriptedSeam(const ScriptedSeam&) = delete;
  ScriptedSeam& operator=(const ScriptedSeam&) = delete;

  std::vector<ShownBox> boxes;
  std::deque<ui::Answer> answers;         // default No when empty
  std::deque<std::string> fileAnswers;    // open/save/folder dialogs; "" = cancelled
  std::deque<std::string> textAnswers;    // input dialogs; missing = cancelled
  std::vector<std::string> dialogTitles;  // title of every file/folder/input dialog shown
  std::vector<std::string> dialogFilters;
  std::vector<std::string> dialogDefaults;
  std::vector<std::string> dialogDirectories;
  std::vector<std::string> questions;  // "title\ntext" of every Yes/No question
  std::string clipboard;
  std::vector<std::string> openedAddresses;
  bool browserStarts = true;  // what opening an address answers
};
