#include "app/gui/shell_windows.h"

#include <QApplication>
#include <QAbstractButton>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QThread>

#include "app/gui/main_window_widget.h"
#include "app/gui/qt_seam.h"
#include "app/gui/voice_list_window.h"
#include "app/main_window.h"
#include "base/shell_state.h"
#include "app/startup.h"
#include "base/ui_seam.h"
#include "midi_io/sending.h"
#include "keyboard/keyboard_play.h"

ShellWindows::ShellWindows(const std::string& commandLineFile)
    : voices_(new VoiceListWindow), main_(new MainWindowWidget(voices_)) {
  main_->setWindowTitle(QString());
  InstallQtSeam(main_, [this] {
    // Widgets belong to the main thread; a change reported elsewhere is shown from there.
    auto show = [this] {
      main_->SyncFromState();
      voices_->Refresh();
    };
    if (QThread::currentThread() == main_->thread()) {
      show();
    } else {
      QMetaObject::invokeMethod(main_, show, Qt::QueuedConnection);
    }
  });
  // A long send lets the windows paint and answer; its progress shows under the keyboard.
  // Ports a record's 150 lines open show in the lists at once.
  ui::Dialogs().keepAlive = [](std::uint64_t sent, std::uint64_t total, bool ended) {
    ShowSendProgress(sent, total, ended);
    ui::StateChanged();
    if (!ended) QCoreApplication::processEvents(QEventLoop::AllEvents);
  };
  connect(voices_, &VoiceListWindow::commandRun, main_, &MainWindowWidget::SyncFromState);
  active_ = QGuiApplication::applicationState() == Qt::ApplicationActive;
  qApp->installEventFilter(this);

  StartupWindowSteps steps;
  steps.buildVoiceListWindow = [this] {
    WindowPoint at = VoiceWindowStartPosition({main_->x(), main_->y()});
    voices_->move(at.x, at.y);
  };
  steps.showMainWindow = [this] {
    main_->setWindowTitle(QStringLiteral("ORNAVEK"));
    main_->SyncFromState();
    main_->show();
  };
  gCommandLineFile = commandLineFile;
  InitialiseApplication(steps);
  ui::RunPostedWork();
  main_->SyncFromState();
  voices_->Refresh();
}

ShellWindows::~ShellWindows() {
  qApp->removeEventFilter(this);
  delete main_;
  delete voices_;
  ui::InstallDefaultSeam();
}

bool ShellWindows::IsProgramWidget(QObject* object) const {
  auto* widget = qobject_cast<QWidget*>(object);
  if (!widget) return false;
  QWidget* window = widget->window();
  return window == main_ || window == voices_;
}

void ShellWindows::OnApplicationState(Qt::ApplicationState state) {
  // Qt reports the application inactive only when the focus left all of its windows;
  // moving between the main and the voice-list window keeps it active.
  const bool active = state == Qt::ApplicationActive;
  if (active == active_) return;
  active_ = active;
  if (active) {
    ApplicationActivated();
  } else {
    ApplicationDeactivated();
  }
  main_->SyncFromState();
}

bool ShellWindows::FilterDuringLongSend(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
      if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) StopLongSend();
      return true;
    case QEvent::MouseButtonRelease:
      // The second click of the button that started the send.
      if (watched == starter_.data() && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) StopLongSend();
      return true;
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::ContextMenu: return true;
    default: return false;
  }
}

bool ShellWindows::eventFilter(QObject* watched, QEvent* event) {
  // Nothing else runs while a long send holds the windows: they paint, and take only
  // what stops the send.
  if (midiio::longsend::Running() && IsProgramWidget(watched) && FilterDuringLongSend(watched, event)) return true;
  switch (event->type()) {
    case QEvent::ApplicationStateChange:
      if (watched == qApp) OnApplicationState(static_cast<QApplicationStateChangeEvent*>(event)->applicationState());
      break;
    case QEvent::KeyPress: {
      auto* key = static_cast<QKeyEvent*>(event);
      if (!IsProgramWidget(watched)) break;
      if (qobject_cast<QAbstractButton*>(watched)) starter_ = static_cast<QWidget*>(watched);
      if (keyboard::gKeyboardShown.inputBlocked) return true;
      // The keypad digits choose the channel in both windows, even from a text field.
      if ((key->modifiers() & Qt::KeypadModifier) && key->key() >= Qt::Key_0 && key->key() <= Qt::Key_9) {
        PressKeypadDigit(key->key() - Qt::Key_0);
        main_->SyncFromState();
        return true;
      }
      break;
    }
    case QEvent::MouseButtonPress:
      // The button a long send may start from, so that its second click stops the send.
      if (IsProgramWidget(watched)) starter_ = qobject_cast<QAbstractButton*>(watched);
      if (keyboard::gKeyboardShown.inputBlocked && IsProgramWidget(watched)) return true;
      break;
    case QEvent::Drop:
      if (IsProgramWidget(watched)) starter_ = nullptr;
      break;
    case QEvent::KeyRelease:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
      // A Play Notes run takes and drops every input event of the windows.
      if (keyboard::gKeyboardShown.inputBlocked && IsProgramWidget(watched)) return true;
      break;
    default: break;
  }
  return QObject::eventFilter(watched, event);
}
