/*
 * Sets the style and font for the whole application and does the small sums for colours and the
 * monitor list's tab stops. ApplyProgramLook needs the QApplication to exist; the other functions
 * keep no state.
 */
#include "app/gui/gui_style.h"

#include <cmath>

#include "base/colours.h"

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QProxyStyle>
#include <QStyleFactory>

namespace {

class ProgramStyle : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;
  // Other metrics pass through to the wrapped style.
  int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
    switch (metric) {
      case PM_IndicatorWidth:
      case PM_IndicatorHeight:
      case PM_ExclusiveIndicatorWidth:
      case PM_ExclusiveIndicatorHeight: return 13;
      case PM_CheckBoxLabelSpacing:
      case PM_RadioButtonLabelSpacing: return 3;
      default: return QProxyStyle::pixelMetric(metric, option, widget);
    }
  }
};

}  // namespace

QFont ProgramFont() {
  QFont font(QStringLiteral("DejaVu Sans Condensed"));
  font.setPixelSize(11);
  font.setStyleHint(QFont::SansSerif);
  return font;
}

void ApplyProgramLook(QApplication& app) {
  // The application takes ownership of the proxy, and the proxy of the Fusion style.
  app.setStyle(new ProgramStyle(QStyleFactory::create(QStringLiteral("Fusion"))));
  app.setFont(ProgramFont());
}

int MonitorTabDistance(const QFontMetrics& metrics) {
  const int letters = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  // Adding 26, half of 52, rounds the average: 300 pixels give 326 / 52 = 6, so 60.
  return 10 * ((letters + 26) / 52);
}

double MonitorFieldStart(double textEnd, double tabDistance, double minGap) {
  // Avoids a division by zero.
  if (tabDistance <= 0) return textEnd + minGap;
  // With stops every 60 and a gap of 3, text ending at 58 needs 61 and goes to 120.
  return std::ceil((textEnd + minGap) / tabDistance) * tabDistance;
}

QColor FromBgr(std::uint32_t bgr) { return QColor(colour::Red(bgr), colour::Green(bgr), colour::Blue(bgr)); }
