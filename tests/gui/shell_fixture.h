#pragma once
// The real windows of the program on the offscreen platform, in a program directory of
// their own, with the program put back before and after each case.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/gui/gui_style.h"
#include "app/gui/main_window_widget.h"
#include "app/gui/shell_windows.h"
#include "app/gui/voice_list_window.h"
#include "app/program_state.h"
#include "app/startup.h"
#include "base/settings.h"

struct ShellFixture : ::testing::Test {
  std::string dir;
  std::unique_ptr<ShellWindows> shell;

  // What the case needs before the windows are built (devices, files in `dir`).
  virtual void BeforeWindows() {}

  void SetUp() override {
    ApplyProgramLook(*qApp);
    std::string pattern = (std::filesystem::temp_directory_path() / "ovk-gui-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern + "/";
    SetProgramDirectory(dir);
    ResetProgramState();
    BeforeWindows();
    shell = std::make_unique<ShellWindows>("");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Main()));
  }
  void TearDown() override {
    ShutDown();
    shell.reset();
    ResetProgramState();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    SetProgramDirectory("");
  }

  MainWindowWidget* Main() const { return shell->Main(); }
  VoiceListWindow* Voices() const { return shell->Voices(); }
  template <typename T>
  static T* FindIn(QWidget* window, const char* name) {
    T* widget = window->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
};
