/*
 * Fills the program's dialog seam with Qt implementations, so that code calling the seam needs no
 * Qt types. Each entry converts its standard strings to Qt's, runs a dialog or desktop service,
 * and converts the answer back. The dialogs are modal and return once the user has answered. They
 * share one remembered parent widget, looked up at the time of each call, and the helpers that
 * adapt line breaks, titles, start paths and file filters.
 */
#include "app/gui/qt_seam.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QInputDialog>
#include <QMessageBox>
#include <QPointer>
#include <QSpacerItem>
#include <QStringList>
#include <QUrl>

#include "base/ui_seam.h"

namespace {

// Becomes null by itself when the widget is deleted, so a later dialog opens without a parent
// instead of using a dangling pointer.
QPointer<QWidget> gDialogParent;

QWidget* Parent() {
  QWidget* active = QApplication::activeWindow();
  return active ? active : gDialogParent.data();
}

QString Text(const std::string& text) { return QString::fromStdString(text); }

// Texts written for the platform's boxes break lines with carriage returns.
QString BoxText(const std::string& text) {
  QString result = Text(text);
  // Pairs are replaced first; otherwise the step below would turn each one into two line breaks.
  result.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  result.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return result;
}

// A window title holds one line.
QString TitleText(const std::string& text) {
  QString result = BoxText(text);
  // Blank lines are dropped, so "A\r\n\r\nB" becomes "A - B".
  return result.split(QLatin1Char('\n'), Qt::SkipEmptyParts).join(QStringLiteral(" - "));
}

QMessageBox::Icon BoxIcon(ui::Icon icon) {
  switch (icon) {
    case ui::Icon::Warning: return QMessageBox::Warning;
    case ui::Icon::Information: return QMessageBox::Information;
    case ui::Icon::Question: return QMessageBox::Question;
    case ui::Icon::Error: return QMessageBox::Critical;
  }
  return QMessageBox::NoIcon;
}

// Where a file dialog starts: the default name inside the directory, or the default
// when it is a whole path.
QString StartPath(const std::string& directory, const std::string& defaultName) {
  // Directory and name are joined without a separator, so the directory must bring its own
  // trailing slash, as chooseFolder returns it.
  if (!defaultName.empty() && defaultName.front() == '/') return Text(defaultName);
  return Text(directory + defaultName);
}

}  // namespace

int BoxWidthForTitle(const QString& title) {
  // Title bars use a larger and bolder font than the program's condensed 11 pixels.
  QFont font = QFontDatabase::systemFont(QFontDatabase::TitleFont);
  font.setBold(true);
  if (QFontInfo(font).pixelSize() < 15) font.setPixelSize(15);
  constexpr int kIconAndButtons = 150;
  return QFontMetrics(font).horizontalAdvance(title) + kIconAndButtons;
}

// The title must be set before this call, since the width is measured from it once.
void WidenForTitle(QMessageBox& box) {
  // A box sets its own size from its text; a spacer across its grid is what holds it wider.
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  if (!grid) return;
  // The spacer has no height and spans all columns in a new last row. The grid takes ownership of
  // it.
  grid->addItem(new QSpacerItem(BoxWidthForTitle(box.windowTitle()), 0, QSizePolicy::Minimum, QSizePolicy::Minimum),
                grid->rowCount(), 0, 1, grid->columnCount());
}

std::string QtFileFilter(const std::string& filter) {
  if (filter.find('|') == std::string::npos) return filter;
  QStringList parts = Text(filter).split(QLatin1Char('|'));
  QStringList filters;
  // Parts are read in pairs, and a last one without a partner is ignored. "*.mid|*.mid|" splits
  // into three parts, the third empty, and yields "*.mid"; "Song|*.mid" yields "Song (*.mid)".
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    const QString& name = parts[i];
    const QString& pattern = parts[i + 1];
    if (name.isEmpty()) continue;
    filters << (name.contains(QLatin1Char('(')) || name == pattern ? name : name + " (" + pattern + ")");
  }
  return filters.join(QStringLiteral(";;")).toStdString();
}

void InstallQtSeam(QWidget* dialogParent, std::function<void()> stateChanged) {
  gDialogParent = dialogParent;
  ui::Seam& seam = ui::Dialogs();
  seam.messageBox = [](const std::string& title, const std::string& text, ui::Icon icon) {
    QMessageBox box(BoxIcon(icon), TitleText(title), BoxText(text), QMessageBox::Ok, Parent());
    WidenForTitle(box);
    box.exec();
  };
  // The program's questions carry the information icon.
  seam.askYesNo = [](const std::string& title, const std::string& text) {
    QMessageBox box(QMessageBox::Information, TitleText(title), BoxText(text), QMessageBox::Yes | QMessageBox::No,
                    Parent());
    box.setDefaultButton(QMessageBox::Yes);
    WidenForTitle(box);
    // Closing the box or pressing Escape counts as No, because anything but Yes does.
    return box.exec() == QMessageBox::Yes ? ui::Answer::Yes : ui::Answer::No;
  };
  seam.openFile = [](const std::string& title, const std::string& directory, const std::string& filter,
                     const std::string& defaultName) {
    // A cancelled dialog gives an empty string.
    return QFileDialog::getOpenFileName(Parent(), TitleText(title), StartPath(directory, defaultName),
                                        Text(QtFileFilter(filter)))
        .toStdString();
  };
  seam.saveFile = [](const std::string& title, const std::string& directory, const std::string& filter,
                     const std::string& defaultName) {
    return QFileDialog::getSaveFileName(Parent(), TitleText(title), StartPath(directory, defaultName),
                                        Text(QtFileFilter(filter)))
        .toStdString();
  };
  seam.chooseFolder = [](const std::string& title, const std::string& directory) {
    QString chosen = QFileDialog::getExistingDirectory(Parent(), TitleText(title), Text(directory));
    // Tested before the slash is added, or a cancelled dialog would return "/", the root folder.
    if (chosen.isEmpty()) return std::string();
    if (!chosen.endsWith(QLatin1Char('/'))) chosen += QLatin1Char('/');
    return chosen.toStdString();
  };
  seam.inputText = [](const std::string& title, const std::string& label, std::string& value) {
    bool ok = false;
    QString answer = QInputDialog::getText(Parent(), TitleText(title), BoxText(label), QLineEdit::Normal, Text(value),
                                           &ok);
    // On cancel the caller's value stays as it was.
    if (ok) value = answer.toStdString();
    return ok;
  };
  seam.setClipboard = [](const std::string& text) { QGuiApplication::clipboard()->setText(Text(text)); };
  seam.openAddress = [](const std::string& address) { return QDesktopServices::openUrl(QUrl(Text(address))); };
  // Any thread: a queued call runs the posted work on the main thread.
  seam.wakeMainThread = [] {
    // Queued even when called on the main thread, so the work runs from the event loop and not
    // inside the caller.
    QMetaObject::invokeMethod(
        qApp, [] { ui::RunPostedWork(); }, Qt::QueuedConnection);
  };
  seam.stateChanged = std::move(stateChanged);
}
