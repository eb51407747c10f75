// TouchedSettingsObserver: tells the setup assistant that a setting was
// written, by observing the touched-settings signal (platform/bus/bus_signal.h)
// on the system bus, from any sender: the enabler tool posts it after each
// preference it writes, and the assistant itself after storing the server.
//
// The bus is the one platform::SystemBusAddress() names, so a run under a
// test's root never reaches the computer's own bus. Without a bus the
// observer is simply not connected (connected() is false) and the assistant
// never learns of a write.
//
// Owned by the assistant's window (its Qt parent); GUI thread only: the
// signal arrives through the GUI thread's event loop.

#ifndef RAVELO_CLIENT_SETUPASSISTANT_DESKTOP_TOUCHEDSETTINGSOBSERVER_H_
#define RAVELO_CLIENT_SETUPASSISTANT_DESKTOP_TOUCHEDSETTINGSOBSERVER_H_

#include <QObject>
#include <QString>

namespace setupassistant {

class TouchedSettingsObserver : public QObject {
  Q_OBJECT

 public:
  explicit TouchedSettingsObserver(QObject* parent = nullptr);
  ~TouchedSettingsObserver() override;

  bool connected() const { return connected_; }

 signals:
  void touched();

 private slots:
  void OnSignal();

 private:
  QString connection_name_;
  bool connected_ = false;
};

}  // namespace setupassistant

#endif  // RAVELO_CLIENT_SETUPASSISTANT_DESKTOP_TOUCHEDSETTINGSOBSERVER_H_
