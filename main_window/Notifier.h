// The desktop notification shown when a run ends while the window is in the background.
#pragma once

#include <QString>

// Sends a notification through the freedesktop notification service on the session bus. Sent
// without waiting for an answer: where no bus or no service runs, nothing happens.
void DesktopNotify(const QString& ATitle, const QString& ABody);
