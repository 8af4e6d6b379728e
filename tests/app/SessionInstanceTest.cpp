// Without a session bus each start is its own window: nothing is claimed, nothing handed over.
#include <gtest/gtest.h>

#include <QDBusConnection>

#include "app/SessionInstance.h"

TEST(SessionInstanceWithoutBus, ClaimsNothingAndHandsNothingOver) {
  const QDBusConnection none =
      QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), "none");
  ASSERT_FALSE(none.isConnected());
  TSessionInstance instance(none);
  EXPECT_FALSE(instance.Claim());
  EXPECT_FALSE(instance.Claimed());
  QString why;
  EXPECT_FALSE(TSessionInstance::HandOver(none, {"/tmp/a.mkv"}, &why));
  EXPECT_EQ(why, "no session bus");
  QDBusConnection::disconnectFromBus("none");
}
