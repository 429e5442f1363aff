// The program as it is started: its options, and what it does without a display. Each case
// runs oru-gui in a scratch folder with its own home and data folder.
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// Starts the oru-gui binary as a child process for each data row and judges it by its exit code,
// the start of its output and what it leaves on disk. QTest calls init before every row, so each
// run begins with an empty cwd and home below tmp_. The tests hand their arguments and environment
// changes to run, compare the Run it returns, and then check that cwd is still empty. The test
// process needs no display itself, as its main creates no GUI application.
class ProgramTest : public QObject {
  Q_OBJECT
 private:
  // code is the exit code, or -1 if the program did not start or finish in time, or -2 if it
  // crashed; no row expects a negative code, so both fail the test.
  struct Run {
    int code;
    QByteArray out, err;
  };
  QTemporaryDir tmp_;
  Run run(const QStringList &args, const QStringList &env_set, const QStringList &env_unset) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", tmp_.path() + "/home");
    env.insert("XDG_DATA_HOME", tmp_.path() + "/data");
    // Split at the first '=' only, so a value may hold more of them: "A=b=c" sets A to "b=c".
    for (const QString &kv : env_set) env.insert(kv.section('=', 0, 0), kv.section('=', 1));
    for (const QString &k : env_unset) env.remove(k);
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(tmp_.path() + "/cwd");
    p.start(ORU_GUI_BIN, args);
    if (!p.waitForFinished(30000)) {
      p.kill();
      // Waits again so that the killed child is gone before p is destroyed.
      p.waitForFinished();
      return {-1, {}, {}};
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2, p.readAllStandardOutput(),
            p.readAllStandardError()};
  }
  QStringList cwd_entries() {
    return QDir(tmp_.path() + "/cwd").entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
  }

 private slots:
  void init() {
    // This deletes the scratch folder itself too; mkpath below makes it again with its parents.
    // The data folder is not made here.
    QDir(tmp_.path()).removeRecursively();
    QDir().mkpath(tmp_.path() + "/cwd");
    QDir().mkpath(tmp_.path() + "/home");
  }

  // out and err are beginnings, not whole texts; an empty one accepts any output.
  void optionsAreAnsweredAndNeverBecomeFolders_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    QTest::newRow("--help") << QStringList{"--help"} << 0 << QByteArray("usage: oru-gui [DIR]")
                            << QByteArray();
    QTest::newRow("-h") << QStringList{"-h"} << 0 << QByteArray("usage: oru-gui [DIR]")
                        << QByteArray();
    QTest::newRow("--version") << QStringList{"--version"} << 0 << QByteArray("oru-gui ")
                               << QByteArray();
    QTest::newRow("unknown") << QStringList{"--frobnicate"} << 2 << QByteArray()
                             << QByteArray("oru-gui: unknown option '--frobnicate'");
    QTest::newRow("two folders") << QStringList{"a", "b"} << 2 << QByteArray()
                                 << QByteArray("oru-gui: one index folder at most");
  }
  void optionsAreAnsweredAndNeverBecomeFolders() {
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    // With these variables removed, an exit code of 0 or 2 shows that options are answered before
    // a display is needed.
    Run r = run(args, {}, {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
    QCOMPARE(r.code, code);
    QVERIFY2(r.out.startsWith(out), r.out.constData());
    QVERIFY2(r.err.startsWith(err), r.err.constData());
    // An argument taken for a relative folder name, such as "--frobnicate", would show up here if
    // it were created.
    QCOMPARE(cwd_entries(), QStringList());
  }

  // Without a display the program says so and ends with 1; it writes no crash report.
  void withoutADisplayItSaysSoAndEndsWithOne_data() {
    QTest::addColumn<QStringList>("set");
    QTest::newRow("no DISPLAY") << QStringList{};
    QTest::newRow("unreachable DISPLAY") << QStringList{"DISPLAY=:9137", "QT_QPA_PLATFORM=xcb"};
  }
  void withoutADisplayItSaysSoAndEndsWithOne() {
    QFETCH(QStringList, set);
    QStringList unset{"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    Run r = run({}, set, unset);
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.startsWith("oru-gui: no display"), r.err.constData());
    QFile log(tmp_.path() + "/data/ORU/oru-error.log");
    // The log may not exist at all; then there is nothing to check.
    if (log.open(QIODevice::ReadOnly)) QVERIFY(!log.readAll().contains("crash"));
    QCOMPARE(cwd_entries(), QStringList());
  }
};

QTEST_GUILESS_MAIN(ProgramTest)
#include "program_test.moc"
