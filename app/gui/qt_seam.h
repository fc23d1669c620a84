#pragma once
// The Qt side of the dialog seam (app/ui_seam.h): message boxes, questions, file and folder
// dialogs, text input, the clipboard, opening the help page, and waking the main thread
// for posted work.
#include <functional>
#include <string>

class QMessageBox;
class QString;
class QWidget;

// Dialogs open over `dialogParent` (or the active window of the program).
void InstallQtSeam(QWidget* dialogParent, std::function<void()> stateChanged);
// "Name (*.a)|*.a|All (*.*)|*.*" or "*.mid|*.mid|" become Qt's "Name (*.a);;All (*.*)".
std::string QtFileFilter(const std::string& filter);
// The width a box needs for the window manager to show its whole title: the title in a
// bold title-bar font, with room for the icon and the title bar's buttons.
int BoxWidthForTitle(const QString& title);
// Widens a box to at least BoxWidthForTitle of its title (boxes are sized to their text).
void WidenForTitle(QMessageBox& box);
