// A stand-in for Plasma's shell on the session bus: org.kde.plasmashell /PlasmaShell with
// evaluateScript, which runs the script in a JavaScript engine against stand-in desktops and
// writes every desktop's wallpaper plugin and configuration to a JSON file after each script.
//   plasma_standin <state file> <number of desktops>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QFile>
#include <QJSEngine>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <cstdio>
#include <memory>
#include <vector>

class StandinDesktop : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString wallpaperPlugin MEMBER wallpaperPlugin)
  Q_PROPERTY(QStringList currentConfigGroup MEMBER currentConfigGroup)

 public:
  Q_INVOKABLE void writeConfig(const QString& key, const QJSValue& value) {
    config[currentConfigGroup.join(QLatin1Char('/')) + QLatin1Char('/') + key] = value.toVariant().toJsonValue();
  }
  QString wallpaperPlugin;
  QStringList currentConfigGroup;
  QJsonObject config;
};

class Shell : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.PlasmaShell")

 public:
  Shell(QString stateFile, int count) : stateFile_(std::move(stateFile)) {
    for (int i = 0; i < count; ++i) desktops_.push_back(std::make_unique<StandinDesktop>());
  }

 public slots:
  void evaluateScript(const QString& script) {
    QJSEngine engine;
    QJSValue list = engine.newArray(uint(desktops_.size()));
    for (size_t i = 0; i < desktops_.size(); ++i) {
      // The desktops outlive each script's engine.
      QJSEngine::setObjectOwnership(desktops_[i].get(), QJSEngine::CppOwnership);
      QJSValue d = engine.newQObject(desktops_[i].get());
      list.setProperty(quint32(i), d);
    }
    engine.globalObject().setProperty(QStringLiteral("__desktops"), list);
    engine.evaluate(QStringLiteral("function desktops() { return __desktops; }"));
    const QJSValue result = engine.evaluate(script);
    if (result.isError()) {
      sendErrorReply(QStringLiteral("org.kde.PlasmaShell.Error"), result.toString());
      return;
    }
    QJsonArray out;
    for (const auto& d : desktops_)
      out.append(QJsonObject{{QStringLiteral("plugin"), d->wallpaperPlugin}, {QStringLiteral("config"), d->config}});
    QFile f(stateFile_);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(QJsonDocument(out).toJson());
  }

 private:
  QString stateFile_;
  std::vector<std::unique_ptr<StandinDesktop>> desktops_;
};

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 3) return 2;
  // Desktops never touched by a script keep QObject ownership on the C++ side.
  Shell shell(QString::fromLocal8Bit(argv[1]), QByteArray(argv[2]).toInt());
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.registerObject(QStringLiteral("/PlasmaShell"), &shell, QDBusConnection::ExportAllSlots) ||
      !bus.registerService(QStringLiteral("org.kde.plasmashell"))) {
    std::fprintf(stderr, "plasma_standin: cannot register on the session bus\n");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  return app.exec();
}

#include "plasma_standin.moc"
