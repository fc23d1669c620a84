#pragma once
// The pictures of the voice-list window's four small record buttons, drawn here on a
// transparent ground.
#include <QPixmap>

QPixmap ScissorsPicture();       // 16 x 16, the remove-recording toggle
QPixmap WhiteSquarePicture();    // 11 x 11, the new-record button
QPixmap GreenTrianglePicture();  // 11 x 11, pointing right: the play-record button
QPixmap RedDiscPicture();        // 11 x 11, the record toggle
