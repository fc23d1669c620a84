#include "app/gui/shell_windows.h"

#include <QApplication>
#include <QKeyEvent>
#include <QThread>

#include "app/gui/main_window_widget.h"
#include "app/gui/qt_seam.h"
#include "app/gui/voice_list_window.h"
#include "app/main_window.h"
#include "base/shell_state.h"
#include "app/startup.h"
#include "base/ui_seam.h"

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

bool ShellWindows::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::ApplicationStateChange:
      if (watched == qApp) OnApplicationState(static_cast<QApplicationStateChangeEvent*>(event)->applicationState());
      break;
    case QEvent::KeyPress: {
      auto* key = static_cast<QKeyEvent*>(event);
      if (!IsProgramWidget(watched)) break;
      if (gMain.inputBlocked) return true;
      // The keypad digits choose the channel in both windows, even from a text field.
      if ((key->modifiers() & Qt::KeypadModifier) && key->key() >= Qt::Key_0 && key->key() <= Qt::Key_9) {
        PressKeypadDigit(key->key() - Qt::Key_0);
        main_->SyncFromState();
        return true;
      }
      break;
    }
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
      // A Play Notes run takes and drops every input event of the windows.
      if (gMain.inputBlocked && IsProgramWidget(watched)) return true;
      break;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}
