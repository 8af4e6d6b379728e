/*
 * Lets the first start serve org.freedesktop.Application under the program's id, and lets later
 * starts call it. Claim registers the object, then the name. A start that could not claim uses the
 * static HandOver, which sends Activate or Open with file URIs and waits up to 10 s. Incoming
 * calls reach TApplicationAdaptor, which passes them to Activate and Open. These turn URIs back
 * into paths and delay the handlers with a zero timer. The destructor releases the name and the
 * object only after a successful Claim.
 */
#include "SessionInstance.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QTimer>

#include "AppIdentity.h"
#include "LaunchArgs.h"

namespace {

const char* const kInterface = "org.freedesktop.Application";

}  // namespace

TSessionInstance::TSessionInstance(QDBusConnection ABus, QObject* AParent)
    : QObject(AParent), FBus(std::move(ABus)) {}

// A start that lost the claim must not unregister the name that another program holds.
TSessionInstance::~TSessionInstance() {
  if (!FClaimed) return;
  FBus.unregisterService(QString::fromLatin1(kAppId));
  FBus.unregisterObject(QString::fromLatin1(kAppObjectPath));
}

bool TSessionInstance::Claim() {
  if (!FBus.isConnected()) return false;
  // The object first: a second start that finds the name must find the object behind it.
  new TApplicationAdaptor(this);
  if (!FBus.registerObject(QString::fromLatin1(kAppObjectPath), this)) return false;
  // Without queueing or replacement: the name stays with the first program until it ends.
  if (!FBus.registerService(QString::fromLatin1(kAppId))) {
    // Undoing the object keeps a failed claim from leaving anything on the bus; FClaimed stays
    // false.
    FBus.unregisterObject(QString::fromLatin1(kAppObjectPath));
    return false;
  }
  FClaimed = true;
  return true;
}

bool TSessionInstance::HandOver(QDBusConnection ABus, const QStringList& APaths, QString* AError) {
  if (!ABus.isConnected()) {
    if (AError) *AError = QStringLiteral("no session bus");
    return false;
  }
  const QString name = QString::fromLatin1(kAppId);
  // This asks the bus daemon and blocks until it answers.
  if (!ABus.interface()->isServiceRegistered(name).value()) {
    if (AError) *AError = QStringLiteral("%1 is not on the session bus").arg(name);
    return false;
  }
  QDBusMessage call;
  // With no paths only Activate is sent, so the running window just comes to the front.
  if (APaths.isEmpty()) {
    call = QDBusMessage::createMethodCall(name, QString::fromLatin1(kAppObjectPath),
                                          QString::fromLatin1(kInterface), "Activate");
    call << QVariantMap();
  } else {
    QStringList uris;
    for (const QString& path : APaths)
      uris << QString::fromStdString(FileUriFromPath(path.toStdString()));
    call = QDBusMessage::createMethodCall(name, QString::fromLatin1(kAppObjectPath),
                                          QString::fromLatin1(kInterface), "Open");
    call << uris << QVariantMap();
  }
  // A call that gets no answer within 10000 ms comes back as an ErrorMessage, so it is reported as
  // false.
  const QDBusMessage reply = ABus.call(call, QDBus::Block, 10000);
  if (reply.type() == QDBusMessage::ErrorMessage) {
    if (AError) *AError = reply.errorName() + ": " + reply.errorMessage();
    return false;
  }
  return true;
}

void TSessionInstance::Activate() {
  // The timer is tied to this object, so the queued handler is dropped if the instance is
  // destroyed first.
  QTimer::singleShot(0, this, [this] {
    if (OnActivate) OnActivate();
  });
}

void TSessionInstance::Open(const QStringList& AUris) {
  QStringList paths;
  for (const QString& uri : AUris) {
    const std::string path = PathFromFileUri(uri.toStdString());
    // Only local files can be added; anything else is left out.
    if (!path.empty()) paths << QString::fromStdString(path);
  }
  // The paths are copied into the lambda. The window comes to the front even when no URI was a
  // local file.
  QTimer::singleShot(0, this, [this, paths] {
    if (OnActivate) OnActivate();
    if (OnOpen && !paths.isEmpty()) OnOpen(paths);
  });
}

TApplicationAdaptor::TApplicationAdaptor(TSessionInstance* AInstance)
    : QDBusAbstractAdaptor(AInstance), FInstance(AInstance) {}

void TApplicationAdaptor::Activate(const QVariantMap&) {
  FInstance->Activate();
}

void TApplicationAdaptor::Open(const QStringList& AUris, const QVariantMap&) {
  FInstance->Open(AUris);
}

void TApplicationAdaptor::ActivateAction(const QString&, const QVariantList&, const QVariantMap&) {
  // The program has no actions; the call brings the window to the front like Activate.
  FInstance->Activate();
}
