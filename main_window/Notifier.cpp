/*
 * Sends a desktop notification by a D-Bus method call to the freedesktop notification service on
 * the session bus, carrying the application name, the given title and body and a desktop-entry
 * hint.
 */
#include "Notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QStringList>
#include <QVariantMap>

void DesktopNotify(const QString& ATitle, const QString& ABody) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  // Without a session bus, nothing is sent.
  if (!bus.isConnected()) return;
  QDBusMessage message = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.Notifications"),
      QStringLiteral("/org/freedesktop/Notifications"),
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
  QVariantMap hints;
  hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("plumeria"));
  // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout (-1: the
  // server's default).
  message << QGuiApplication::applicationName() << 0u << QStringLiteral("plumeria") << ATitle
          << ABody << QStringList() << hints << -1;
  // send() does not wait for a reply, so a missing service costs no delay.
  bus.send(message);
}
