#pragma once
// What both windows build their controls with: a control at its fixed pixel rectangle with
// its object name and tool-tip, push buttons that never turn into the default button, the
// black-and-yellow labels, and list and combo boxes shown from their state records.
#include <QString>
#include <QWidget>

class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
struct ListBoxState;

template <typename Widget>
Widget* Place(Widget* widget, const char* name, int x, int y, int w, int h, const char* tip = nullptr) {
  widget->setObjectName(QString::fromLatin1(name));
  widget->setGeometry(x, y, w, h);
  if (tip) widget->setToolTip(QString::fromLatin1(tip));
  return widget;
}

QPushButton* Button(QWidget* parent, const char* name, const char* text, int x, int y, int w, int h,
                    const char* tip = nullptr);
// Black background and yellow text, in every state of the label.
void PaintBlackYellow(QLabel* label);
// Items (rebuilt only when they differ) and the selected item, without signals.
void ShowListBox(QListWidget* list, const ListBoxState& state);
void ShowComboBox(QComboBox* combo, const ListBoxState& state);
