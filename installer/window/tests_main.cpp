// Entry of the installer's tests: one QApplication on Qt's offscreen
// platform lives for the whole run, since window tests need it and Qt wants
// it gone before its own globals.
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
