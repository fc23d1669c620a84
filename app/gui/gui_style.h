#pragma once
// The program's look on every platform: the Fusion style with a 13-pixel check box
// indicator and a narrow font, so that every text fits the fixed control sizes of the
// windows (a 40-pixel "Lock" box, 52-pixel "Syx Show" button).
#include <QColor>
#include <cstdint>

class QApplication;
class QFont;
class QFontMetrics;

// A colour of the logic's records (0xBBGGRR).
QColor FromBgr(std::uint32_t bgr);

void ApplyProgramLook(QApplication& app);
QFont ProgramFont();
// Ten average character widths, the tab distance of the monitor list: the average is
// taken over the 52 letters, as dialog units are.
int MonitorTabDistance(const QFontMetrics& metrics);
// Where the text after a tab starts when the text before it ends at `textEnd`: the first
// tab stop that leaves at least `minGap` (a space) between them, so that "MIDI Output\t" +
// a name never runs together.
double MonitorFieldStart(double textEnd, double tabDistance, double minGap);
