/*
 * Sets a window's title and, when it is empty, also blanks the native title directly through xcb
 * or the Windows API. Both entry points end in the same clearing step, which does nothing for a
 * window that has a title or no native window yet.
 */
#include "app/gui/window_caption.h"

#include <QGuiApplication>
#include <QWidget>
#include <cstdint>
#include <cstdlib>

#if QT_CONFIG(xcb) && __has_include(<xcb/xcb.h>)
#include <xcb/xcb.h>
#endif
#if defined(Q_OS_WIN)
#include <windows.h>
#endif

namespace {

#if QT_CONFIG(xcb) && __has_include(<xcb/xcb.h>)
// Waits for the server's answer. The reply is allocated by xcb and freed here; a failed request
// gives XCB_ATOM_NONE.
xcb_atom_t InternAtom(xcb_connection_t* connection, const char* name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(qstrlen(name)), name), nullptr);
  if (!reply) return XCB_ATOM_NONE;
  const xcb_atom_t atom = reply->atom;
  std::free(reply);
  return atom;
}

// Both the EWMH name and the ICCCM name, zero bytes long.
void ClearX11Caption(xcb_connection_t* connection, xcb_window_t window) {
  const xcb_atom_t netWmName = InternAtom(connection, "_NET_WM_NAME");
  const xcb_atom_t utf8 = InternAtom(connection, "UTF8_STRING");
  if (netWmName != XCB_ATOM_NONE && utf8 != XCB_ATOM_NONE)
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, netWmName, utf8, 8, 0, nullptr);
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, nullptr);
  // xcb buffers requests, so without the flush the change could wait.
  xcb_flush(connection);
}
#endif

}  // namespace

void KeepEmptyCaption(QWidget* window) {
  // winId would create a native window where none exists; the second test prevents that.
  if (!window->windowTitle().isEmpty() || !window->testAttribute(Qt::WA_WState_Created)) return;
#if QT_CONFIG(xcb) && __has_include(<xcb/xcb.h>)
  // Other platforms (offscreen) may answer for X11 too, without a connection.
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (QGuiApplication::platformName() == QLatin1String("xcb") && x11 && x11->connection())
    ClearX11Caption(x11->connection(), static_cast<xcb_window_t>(window->winId()));
#endif
#if defined(Q_OS_WIN)
  SetWindowTextW(reinterpret_cast<HWND>(window->winId()), L"");
#endif
}

void SetWindowCaption(QWidget* window, const QString& title) {
  if (window->windowTitle() != title) window->setWindowTitle(title);
  // Runs even for an unchanged title, since the native one may differ.
  KeepEmptyCaption(window);
}
