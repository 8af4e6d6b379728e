// One window per desktop session: the first program claims the well-known name on the session
// bus and serves org.freedesktop.Application there; a later start hands its files to that one
// and ends. Without a session bus every start is its own window.
#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <functional>

class TSessionInstance : public QObject {
  Q_OBJECT

 public:
  // Handlers run on the main thread after the bus call has been answered, so the caller is not
  // kept waiting while an options dialog is open.
  std::function<void()> OnActivate;
  std::function<void(const QStringList& APaths)> OnOpen;

  explicit TSessionInstance(QDBusConnection ABus, QObject* AParent = nullptr);
  ~TSessionInstance() override;

  // Serves the name; false when there is no bus or another program holds the name.
  bool Claim();
  bool Claimed() const { return FClaimed; }
  // Another program holds the name: hands it the paths (none: it only comes to the front).
  // False, with AError set, when there is no such program or it did not answer.
  static bool HandOver(QDBusConnection ABus, const QStringList& APaths, QString* AError);

  // Called by the adaptor.
  void Activate();
  void Open(const QStringList& AUris);

 private:
  QDBusConnection FBus;
  bool FClaimed = false;
};

// org.freedesktop.Application, the interface freedesktop.org defines for desktop programs.
class TApplicationAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

 public:
  explicit TApplicationAdaptor(TSessionInstance* AInstance);

 public slots:
  void Activate(const QVariantMap& APlatformData);
  void Open(const QStringList& AUris, const QVariantMap& APlatformData);
  void ActivateAction(const QString& AName, const QVariantList& AParameter,
                      const QVariantMap& APlatformData);

 private:
  TSessionInstance* FInstance;
};
