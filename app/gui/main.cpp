#include <QApplication>
#include <QLabel>

// Placeholder window until the main window lands.
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QLabel label("ORNAVEK");
  label.show();
  return app.exec();
}
