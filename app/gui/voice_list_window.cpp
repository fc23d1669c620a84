#include "app/gui/voice_list_window.h"

#include <QCloseEvent>

#include "app/main_window.h"

VoiceListWindow::VoiceListWindow(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("voiceListWindow"));
  setFixedSize(kVoiceClientWidth, kVoiceClientHeight);
  // The title stays empty until a voice list is loaded.
  setWindowTitle(QString());
}

void VoiceListWindow::closeEvent(QCloseEvent* event) {
  event->ignore();
  hide();
  VoiceWindowClosed();
  emit hiddenByCloseBox();
}
