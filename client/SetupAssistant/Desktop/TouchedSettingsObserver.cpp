/*
 * Subscribes to the touched-settings signal on the system bus and re-emits each arrival as the Qt
 * signal touched(). Each observer opens its own named bus connection, and its destructor closes
 * that connection by name. When the bus cannot be reached or the subscription fails, connected_
 * stays false and a warning is written to the system log; the observer then never emits.
 */
#include "client/SetupAssistant/Desktop/TouchedSettingsObserver.h"

#include <QDBusConnection>
#include <QDBusError>
#include <atomic>

#include "platform/base/system_log.h"
#include "platform/bus/bus_signal.h"

namespace setupassistant {

TouchedSettingsObserver::TouchedSettingsObserver(QObject* parent) : QObject(parent) {
  // A connection name of its own per observer: QtDBus shares connections by
  // name across the process.
  static std::atomic<int> serial{0};
  // The counter is incremented before use, so the first observer's name ends in 1.
  connection_name_ = QStringLiteral("ravelo-touched-settings-%1").arg(++serial);
  QDBusConnection bus = QDBusConnection::connectToBus(
      QString::fromStdString(platform::SystemBusAddress()), connection_name_);
  const platform::BusSignal& signal = platform::kTouchedSettingsSignal;
  // connect() is attempted only on a connected bus; an empty service name accepts the signal from
  // any sender.
  connected_ =
      bus.isConnected() &&
      bus.connect(QString(), QString::fromUtf8(signal.path), QString::fromUtf8(signal.interface),
                  QString::fromUtf8(signal.member), this, SLOT(OnSignal()));
  if (!connected_) {
    platform::GetSystemLog().Write(platform::LogPriority::kWarning,
                                   "Cannot observe changed settings on the system bus: " +
                                       bus.lastError().message().toStdString());
  }
}

TouchedSettingsObserver::~TouchedSettingsObserver() {
  // Closes the connection opened under this name in the constructor.
  QDBusConnection::disconnectFromBus(connection_name_);
}

void TouchedSettingsObserver::OnSignal() {
  emit touched();
}

}  // namespace setupassistant
