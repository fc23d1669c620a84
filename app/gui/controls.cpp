/*
 * Creates buttons and labels in the program's style and brings list and combo boxes into line with
 * a ListBoxState. The two Show functions work alike: block signals, read the shown texts, rebuild
 * only on a difference, then set the selection, so they can be called after any change of state.
 */
#include "app/gui/controls.h"

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include "app/gui/gui_style.h"
#include "base/colours.h"
#include "base/shell_state.h"

QPushButton* Button(QWidget* parent, const char* name, const char* text, int x, int y, int w, int h, const char* tip) {
  auto* button = Place(new QPushButton(QString::fromLatin1(text), parent), name, x, y, w, h, tip);
  // In a dialog, an auto-default button would answer the Enter key.
  button->setAutoDefault(false);
  return button;
}

void PaintBlackYellow(QLabel* label) {
  // A label paints no background of its own otherwise, and the black would not show.
  label->setAutoFillBackground(true);
  QPalette palette = label->palette();
  palette.setColor(QPalette::Window, Qt::black);
  palette.setColor(QPalette::WindowText, FromBgr(colour::kYellow));
  label->setPalette(palette);
}

namespace {

bool SameItems(const QStringList& shown, const ListBoxState& state) {
  // Equal sizes keep the index into state.items in range below.
  if (shown.size() != static_cast<qsizetype>(state.items.size())) return false;
  for (qsizetype i = 0; i < shown.size(); ++i)
    if (shown[i] != QString::fromStdString(state.items[static_cast<std::size_t>(i)])) return false;
  return true;
}

}  // namespace

void ShowListBox(QListWidget* list, const ListBoxState& state) {
  // Without this, a refresh would look like a choice by the user to connected slots.
  const QSignalBlocker blocker(list);
  QStringList shown;
  for (int i = 0; i < list->count(); ++i) shown << list->item(i)->text();
  if (!SameItems(shown, state)) {
    list->clear();
    for (const auto& item : state.items) list->addItem(QString::fromStdString(item));
  }
  // An index outside the list means that nothing is selected. A row can be current without being
  // selected, so both are checked.
  if (state.selected >= 0 && state.selected < list->count()) {
    if (list->currentRow() != state.selected || !list->item(state.selected)->isSelected())
      list->setCurrentRow(state.selected, QItemSelectionModel::ClearAndSelect);
  } else {
    list->clearSelection();
  }
}

void ShowComboBox(QComboBox* combo, const ListBoxState& state) {
  const QSignalBlocker blocker(combo);
  QStringList shown;
  for (int i = 0; i < combo->count(); ++i) shown << combo->itemText(i);
  if (!SameItems(shown, state)) {
    combo->clear();
    for (const auto& item : state.items) combo->addItem(QString::fromStdString(item));
  }
  // -1 leaves the combo box with no current item.
  const int selected = state.selected >= 0 && state.selected < combo->count() ? state.selected : -1;
  if (combo->currentIndex() != selected) combo->setCurrentIndex(selected);
}
