// The QApplication of a widget test binary, on Qt's offscreen platform (no
// display needed) unless the test chose another before the first call.
// Made once, on first use, and kept for the life of the process (each test
// case runs as a process of its own).

#ifndef RAVELO_TESTS_CLIENT_STATUSITEM_DESKTOP_QT_TEST_APP_H_
#define RAVELO_TESTS_CLIENT_STATUSITEM_DESKTOP_QT_TEST_APP_H_

#include <stdlib.h>

#include <QApplication>

namespace statusitem_test {

inline QApplication* EnsureApplication() {
  if (QApplication* existing = qobject_cast<QApplication*>(QCoreApplication::instance()))
    return existing;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static int argc = 1;
  static char name[] = "statusitem-test";
  static char* argv[] = {name, nullptr};
  static QApplication* application = new QApplication(argc, argv);
  return application;
}

}  // namespace statusitem_test

#endif  // RAVELO_TESTS_CLIENT_STATUSITEM_DESKTOP_QT_TEST_APP_H_
