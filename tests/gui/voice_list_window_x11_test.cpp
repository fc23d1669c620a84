// What the X server holds as the voice-list window's title. Runs on the xcb platform only,
// under Xvfb (the gui_x11 test of ctest).
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QTest>
#include <cstdlib>
#include <string>
#include <xcb/xcb.h>

#include "app/gui/gui_style.h"
#include "app/gui/voice_list_window.h"
#include "app/program_state.h"
#include "base/shell_state.h"

namespace {

// A property set to an empty string and a property that isn't set both leave value empty, so
// present is what tells the two apart.
struct X11Property {
  bool present = false;
  std::string type;
  std::string value;
};

// The name in the reply has no terminating zero, so it is copied by its length. The reply belongs
// to the caller and is released with free. A failed request gives an empty string.
std::string AtomName(xcb_connection_t* connection, xcb_atom_t atom) {
  xcb_get_atom_name_reply_t* reply = xcb_get_atom_name_reply(connection, xcb_get_atom_name(connection, atom), nullptr);
  if (!reply) return {};
  std::string name(xcb_get_atom_name_name(reply), static_cast<std::size_t>(xcb_get_atom_name_name_length(reply)));
  std::free(reply);
  return name;
}

// Asks the X server itself, so the result does not depend on what Qt believes the title to be. A
// failed request and a missing property both come back with present false.
X11Property ReadProperty(QWidget* window, const char* name) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* connection = x11->connection();
  // The 1 means "only if it exists": looking up a name does not create its atom on the server.
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(qstrlen(name)), name), nullptr);
  X11Property property;
  if (!atom) return property;
  // The 0 after the connection keeps the property in place after reading. The length counts 4-byte
  // units, so 1024 allows up to 4096 bytes.
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      connection,
      xcb_get_property(connection, 0, static_cast<xcb_window_t>(window->winId()), atom->atom, XCB_GET_PROPERTY_TYPE_ANY,
                       0, 1024),
      nullptr);
  std::free(atom);
  if (!reply) return property;
  // For a property the window doesn't have, the server still replies, with type None.
  property.present = reply->type != XCB_ATOM_NONE;
  if (property.present) {
    property.type = AtomName(connection, reply->type);
    property.value.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                          static_cast<std::size_t>(xcb_get_property_value_length(reply)));
  }
  std::free(reply);
  return property;
}

struct VoiceListWindowX11 : ::testing::Test {
  // A skip here keeps the test body from running, but TearDown still runs.
  void SetUp() override {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs an X server";
    ApplyProgramLook(*qApp);
    ResetProgramState();
  }
  void TearDown() override { ResetProgramState(); }

  // Requires both the older and the newer name property to exist and be empty; a missing one fails
  // too. Pending events are handled first so that a title change has reached the server.
  static void ExpectEmptyCaption(QWidget* window) {
    QCoreApplication::processEvents();
    for (const char* name : {"WM_NAME", "_NET_WM_NAME"}) {
      X11Property property = ReadProperty(window, name);
      EXPECT_TRUE(property.present) << name;
      EXPECT_EQ(property.value, "") << name;
    }
  }
};

TEST_F(VoiceListWindowX11, TheWindowSystemGetsAnEmptyTitleUntilAListIsLoaded) {
  // With a name set, a title that fell back on the application name would show up as a non-empty
  // property.
  QGuiApplication::setApplicationName(QStringLiteral("ORNAVEK"));
  VoiceListWindow voices;
  voices.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&voices));
  ExpectEmptyCaption(&voices);

  // The title is changed in the shared state only; Refresh has to carry it to the window.
  gVoice.title = "Synth - 3 voices";
  voices.Refresh();
  QCoreApplication::processEvents();
  EXPECT_EQ(ReadProperty(&voices, "_NET_WM_NAME").value, "Synth - 3 voices");

  gVoice.title.clear();
  voices.Refresh();
  ExpectEmptyCaption(&voices);

  // Hidden and shown again (the Voices button), and an empty title set from outside.
  voices.hide();
  voices.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&voices));
  ExpectEmptyCaption(&voices);
  // A null string, passed straight to the widget without going through gVoice or Refresh.
  voices.setWindowTitle(QString());
  ExpectEmptyCaption(&voices);
}

}  // namespace
