#pragma once
// An empty window title that stays empty. Qt hands the window system the application name
// for a window whose title is empty; the voice-list window has to show no title at all
// until a voice list is loaded.
#include <QString>

class QWidget;

// Sets the title; an empty one is also cleared in the window system's own window.
void SetWindowCaption(QWidget* window, const QString& title);
// Clears the window system's title again while the title is empty: needed once the
// native window exists, since Qt fills it in when it creates the window.
void KeepEmptyCaption(QWidget* window);
