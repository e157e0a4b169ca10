#pragma once
// A real second user of this machine for the lifetime of the object (root only): made with
// useradd (with a home folder), removed with userdel -r. Processes run as it through setpriv.
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <atomic>
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

namespace testsupport {

class TestUser {
 public:
  TestUser() {
    static std::atomic<int> counter{0};
    name_ = QStringLiteral("pvt%1u%2").arg(::getpid()).arg(counter.fetch_add(1));
    if (::geteuid() != 0) return;
    if (QProcess::execute(QStringLiteral("useradd"), {QStringLiteral("-m"), QStringLiteral("-s"), QStringLiteral("/bin/sh"),
                                                      name_}) != 0)
      return;
    made_ = true;
    if (const passwd* pw = ::getpwnam(QFile::encodeName(name_).constData())) {
      uid_ = pw->pw_uid;
      gid_ = pw->pw_gid;
      home_ = QFile::decodeName(pw->pw_dir);
    }
  }
  ~TestUser() {
    if (made_) QProcess::execute(QStringLiteral("userdel"), {QStringLiteral("-r"), QStringLiteral("-f"), name_});
  }
  TestUser(const TestUser&) = delete;
  TestUser& operator=(const TestUser&) = delete;

  bool ok() const { return made_ && uid_ != 0 && !home_.isEmpty(); }
  QString name() const { return name_; }
  uid_t uid() const { return uid_; }
  gid_t gid() const { return gid_; }
  QString home() const { return home_; }

  // The command line that runs `program` with `arguments` as this user.
  QStringList command(const QString& program, const QStringList& arguments = {}) const {
    return QStringList{QStringLiteral("--reuid=%1").arg(uid_), QStringLiteral("--regid=%1").arg(gid_),
                       QStringLiteral("--init-groups"), program} +
           arguments;
  }
  // Starts program as this user (setpriv) in `environment` with HOME set to the user's home.
  void start(QProcess& p, const QString& program, const QStringList& arguments,
             QProcessEnvironment environment = QProcessEnvironment::systemEnvironment()) const {
    environment.insert(QStringLiteral("HOME"), home_);
    environment.remove(QStringLiteral("XDG_DATA_HOME"));
    p.setProcessEnvironment(environment);
    p.setProgram(QStringLiteral("setpriv"));
    p.setArguments(command(program, arguments));
    p.start();
  }

 private:
  QString name_, home_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  bool made_ = false;
};

}  // namespace testsupport
