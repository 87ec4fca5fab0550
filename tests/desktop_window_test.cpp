// The window as a player meets it on a Linux desktop: the real program on a
// real display system, looked at in screenshots and read through the screen
// reader bus.
//
// - X11: Xvfb (white root, no window manager, so the window's own drag by
//   hand is what moves it), screenshots taken by this program itself as an
//   X client, the window found and dragged with xdotool.
// - Wayland: sway on its headless backend (software rendering, no input
//   devices, every window floating), screenshots with grim, the window found
//   and moved through sway's IPC.
// - AT-SPI: a private session bus, the program with Qt's accessibility
//   bridge on, and tests/desktop/read_names.py reading it as Orca would.
//
// Each at 1x and 2x (QT_SCALE_FACTOR=2). Screenshots go to build/artifacts:
// window-<system>-<n>x.png (the window with a margin of desktop),
// ...-desktop.png (the whole screen), and the same after the move (-moved).
// Every external program runs with a time limit.
#include <csignal>
#include <functional>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPixmap>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include "support/FaultServer.h"
#include "support/NginxServer.h"

namespace {

const QColor kPageColour(0xd8, 0x1b, 0x60);
const QPoint kPageOffset(381, 136);
const QSize kPageSize(311, 162);
const QSize kWindowSize(740, 525);
const QSize kScreen(1920, 1200);
const char* const kAppId = "zorvath-downloader";

QString ArtifactsDir()
{
    QDir().mkpath(QStringLiteral(ZORVATH_ARTIFACTS_DIR));
    return QStringLiteral(ZORVATH_ARTIFACTS_DIR);
}

// Runs a program to its end (at most timeoutMs) and returns its output;
// ok tells whether it exited 0 in time.
QByteArray RunTool(const QString& program, const QStringList& args, const QProcessEnvironment& env, bool* ok = nullptr,
                   int timeoutMs = 20000)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, args);
    bool done = process.waitForFinished(timeoutMs);
    if (!done) {
        process.kill();
        process.waitForFinished(2000);
    }
    if (ok != nullptr) {
        *ok = done && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }
    return process.readAllStandardOutput();
}

bool WaitUntil(const std::function<bool()>& pred, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!pred()) {
        if (timer.elapsed() > timeoutMs) {
            return false;
        }
        QThread::msleep(250);
    }
    return true;
}

// The bounding box of the pixels of exactly that colour, and how many there
// are.
QRect ColourBox(const QImage& image, QColor colour, int* count = nullptr)
{
    const QRgb wanted = colour.rgb() & 0xFFFFFF;
    int left = image.width(), top = image.height(), right = -1, bottom = -1, n = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if ((line[x] & 0xFFFFFF) == wanted) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
                ++n;
            }
        }
    }
    if (count != nullptr) {
        *count = n;
    }
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// The share of aligned 2x2 pixel blocks whose four pixels are not all the
// same: none in a 1x picture enlarged pixel for pixel.
double SplitBlockShare(const QImage& image, const QRect& area)
{
    int split = 0, counted = 0;
    for (int y = area.top() & ~1; y + 1 <= area.bottom(); y += 2) {
        for (int x = area.left() & ~1; x + 1 <= area.right(); x += 2) {
            const QRgb a = image.pixel(x, y);
            ++counted;
            if (a != image.pixel(x + 1, y) || a != image.pixel(x, y + 1) || a != image.pixel(x + 1, y + 1)) {
                ++split;
            }
        }
    }
    return counted == 0 ? 0.0 : double(split) / counted;
}

// A served game whose check run ends with the start button ready, and a
// working folder with its config.ini; the page is one solid colour. The
// files come from fileBase when one is given (their sizes are asked there:
// the list gives none).
struct ServedGame {
    NginxServer server{NginxServer::Options{}};
    QTemporaryDir work;
    QString home;

    explicit ServedGame(const QString& fileBase = {})
    {
        const QString base = QString::fromStdString(server.BaseUrl());
        server.Put("game/readme.txt", "hello\n");
        server.Put("game/setup.sh", "#!/bin/sh\n");
        QString update = QStringLiteral("1\n1.0.7\n%1\n").arg(fileBase.isEmpty() ? base + "game/" : fileBase);
        auto md5 = [](const QByteArray& bytes) {
            return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
        };
        update += "readme.txt," + md5("hello\n") + "\n";
        update += "setup.sh," + md5("#!/bin/sh\n") + "\n";
        server.Put("game/update.txt", update.toStdString());
        server.Put("game/setup.txt", "setup.sh");
        server.Put("ad.html", "<html><body style='margin:0;background:" + kPageColour.name().toStdString()
                                  + "'></body></html>");
        home = work.filePath("home");
        QDir().mkpath(home);
        QFile config(work.filePath("config.ini"));
        config.open(QIODevice::WriteOnly);
        config.write(QStringLiteral("[settings]\nmutex=\nupdate=%1game/update.txt\nsetup=%1game/setup.txt\n"
                                    "guanwang=%1ad.html\nzhuce=%1ad.html\nad=%1ad.html\nreg_key=folder\n"
                                    "dir=ZorvathGame\n")
                         .arg(base)
                         .toUtf8());
    }
};

// One display system with the program on it.
class DisplaySystem {
public:
    virtual ~DisplaySystem() = default;
    virtual QString Name() const = 0;
    // The environment a client of this display needs.
    virtual QProcessEnvironment ClientEnvironment() const = 0;
    virtual QImage Screenshot() = 0;
    // The program's window in screen pixels, or an empty rectangle.
    virtual QRect WindowRect() = 0;
    // Moves the window (now at window) so that its top-left corner comes to
    // to, the way this display system allows; returns whether the request
    // went through.
    virtual bool MoveWindow(const QRect& window, QPoint to) = 0;
};

class XvfbDisplay : public DisplaySystem {
public:
    XvfbDisplay()
    {
        // The first free display number whose server comes up and stays: a
        // server that finds its number taken after all ends at once.
        for (int n = 91; n < 120 && !m_ready; ++n) {
            if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n))
                || QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n))) {
                continue;
            }
            m_display = QStringLiteral(":%1").arg(n);
            m_server.start(QStringLiteral("Xvfb"),
                           {m_display, "-screen", "0",
                            QStringLiteral("%1x%2x24").arg(kScreen.width()).arg(kScreen.height()), "-wr", "-nolisten",
                            "tcp", "-noreset"});
            m_ready = m_server.waitForStarted(5000) && WaitUntil([&] {
                return m_server.state() != QProcess::Running
                       || QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n));
            }, 10000) && m_server.state() == QProcess::Running;
            if (!m_ready) {
                m_server.kill();
                m_server.waitForFinished(2000);
            }
        }
    }
    ~XvfbDisplay() override
    {
        m_server.terminate();
        if (!m_server.waitForFinished(5000)) {
            m_server.kill();
            m_server.waitForFinished(2000);
        }
    }
    bool Ready() const { return m_ready; }
    QString Name() const override { return QStringLiteral("x11"); }

    QProcessEnvironment ClientEnvironment() const override
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("WAYLAND_DISPLAY");
        env.remove("QT_SCALE_FACTOR");
        env.insert("DISPLAY", m_display);
        env.insert("QT_QPA_PLATFORM", "xcb");
        return env;
    }

    QImage Screenshot() override
    {
        // This program itself, as an X client, grabs the root window.
        const QString path = QDir::temp().filePath(QStringLiteral("zorvath-x11-%1.png").arg(getpid()));
        bool ok = false;
        RunTool(QCoreApplication::applicationFilePath(), {"--grab-x11", path}, ClientEnvironment(), &ok);
        QImage shot(path);
        QFile::remove(path);
        return ok ? shot.convertToFormat(QImage::Format_RGB32) : QImage();
    }

    QRect WindowRect() override
    {
        const QString id = QString::fromUtf8(
            RunTool("xdotool", {"search", "--classname", kAppId}, ClientEnvironment())).split('\n').value(0).trimmed();
        if (id.isEmpty()) {
            return {};
        }
        const QString shell = QString::fromUtf8(RunTool("xdotool", {"getwindowgeometry", "--shell", id},
                                                        ClientEnvironment()));
        auto value = [&](const char* key) {
            QRegularExpression re(QStringLiteral("^%1=(-?\\d+)$").arg(QLatin1String(key)),
                                  QRegularExpression::MultilineOption);
            return re.match(shell).captured(1).toInt();
        };
        return QRect(value("X"), value("Y"), value("WIDTH"), value("HEIGHT"));
    }

    bool MoveWindow(const QRect& window, QPoint target) override
    {
        // A press on the background (the header, right of the title) and a
        // move with the button down: with no window manager to run a move,
        // the window follows the pointer by itself.
        const QPoint grip = window.topLeft() + QPoint(300, 100) * (window.width() / kWindowSize.width());
        const QPoint to = grip + (target - window.topLeft());
        bool ok = false;
        RunTool("xdotool",
                {"mousemove", QString::number(grip.x()), QString::number(grip.y()), "sleep", "0.3", "mousedown", "1",
                 "sleep", "0.3", "mousemove", QString::number((grip.x() + to.x()) / 2),
                 QString::number((grip.y() + to.y()) / 2), "sleep", "0.3", "mousemove", QString::number(to.x()),
                 QString::number(to.y()), "sleep", "0.3", "mouseup", "1"},
                ClientEnvironment(), &ok);
        return ok;
    }

private:
    QString m_display;
    QProcess m_server;
    bool m_ready = false;
};

class SwayDisplay : public DisplaySystem {
public:
    SwayDisplay()
    {
        // sway will not run as root: as root it runs as nobody, in a runtime
        // folder of its own that the clients (root) can still reach.
        const bool root = geteuid() == 0;
        chmod(m_dir.path().toLocal8Bit().constData(), 0755);
        m_runtime = m_dir.filePath("run");
        QDir().mkpath(m_runtime);
        chmod(m_runtime.toLocal8Bit().constData(), 0700);
        const QString config = m_dir.filePath("sway.config");
        QFile file(config);
        file.open(QIODevice::WriteOnly);
        file.write(QStringLiteral("xwayland disable\n"
                                  "default_border none\n"
                                  "default_floating_border none\n"
                                  "for_window [app_id=\".*\"] floating enable\n"
                                  "output * resolution %1x%2 position 0 0\n"
                                  "output * bg #3a6ea5 solid_color\n")
                       .arg(kScreen.width())
                       .arg(kScreen.height())
                       .toUtf8());
        file.close();
        chmod(config.toLocal8Bit().constData(), 0644);
        if (root && chown(m_runtime.toLocal8Bit().constData(), 65534, 65534) != 0) {
            return;
        }
        QProcessEnvironment env;
        env.insert("PATH", "/usr/local/bin:/usr/bin:/bin");
        env.insert("HOME", m_dir.path());
        env.insert("XDG_RUNTIME_DIR", m_runtime);
        env.insert("WLR_BACKENDS", "headless");
        env.insert("WLR_LIBINPUT_NO_DEVICES", "1");
        env.insert("WLR_RENDERER", "pixman");
        m_server.setProcessEnvironment(env);
        m_server.setStandardOutputFile(m_dir.filePath("sway.log"));
        m_server.setStandardErrorFile(m_dir.filePath("sway.log"));
        QStringList args = {"-c", config};
        if (root) {
            m_server.start("setpriv", QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", "sway"} + args);
        } else {
            m_server.start("sway", args);
        }
        m_ready = m_server.waitForStarted(5000) && WaitUntil([&] {
            const QStringList sockets = QDir(m_runtime).entryList({"sway-ipc.*.sock"}, QDir::System);
            if (sockets.isEmpty() || !QFile::exists(m_runtime + "/wayland-1")) {
                return false;
            }
            m_ipc = m_runtime + "/" + sockets.first();
            return true;
        }, 15000);
    }
    ~SwayDisplay() override
    {
        m_server.terminate();
        if (!m_server.waitForFinished(5000)) {
            m_server.kill();
            m_server.waitForFinished(2000);
        }
    }
    bool Ready() const { return m_ready; }
    QString Log() const
    {
        QFile log(m_dir.filePath("sway.log"));
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    }
    QString Name() const override { return QStringLiteral("wayland"); }

    QProcessEnvironment ClientEnvironment() const override
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("DISPLAY");
        env.remove("QT_SCALE_FACTOR");
        env.insert("XDG_RUNTIME_DIR", m_runtime);
        env.insert("WAYLAND_DISPLAY", "wayland-1");
        env.insert("SWAYSOCK", m_ipc);
        env.insert("QT_QPA_PLATFORM", "wayland");
        return env;
    }

    QImage Screenshot() override
    {
        const QString path = m_dir.filePath("grim.png");
        bool ok = false;
        RunTool("grim", {path}, ClientEnvironment(), &ok);
        QImage shot(path);
        return ok ? shot.convertToFormat(QImage::Format_RGB32) : QImage();
    }

    QRect WindowRect() override
    {
        const QJsonDocument tree = QJsonDocument::fromJson(RunTool("swaymsg", {"-t", "get_tree", "-r"},
                                                                   ClientEnvironment()));
        QRect found;
        std::function<void(const QJsonObject&)> walk = [&](const QJsonObject& node) {
            if (node.value("app_id").toString() == QLatin1String(kAppId)) {
                const QJsonObject r = node.value("rect").toObject();
                found = QRect(r.value("x").toInt(), r.value("y").toInt(), r.value("width").toInt(),
                              r.value("height").toInt());
            }
            for (const char* key : {"nodes", "floating_nodes"}) {
                for (const QJsonValue& child : node.value(key).toArray()) {
                    walk(child.toObject());
                }
            }
        };
        walk(tree.object());
        return found;
    }

    bool MoveWindow(const QRect&, QPoint to) override
    {
        // A client cannot place itself on Wayland; the compositor moves it.
        bool ok = false;
        RunTool("swaymsg",
                {QStringLiteral("[app_id=\"%1\"] move position %2 %3").arg(kAppId).arg(to.x()).arg(to.y())},
                ClientEnvironment(), &ok);
        return ok;
    }

private:
    QTemporaryDir m_dir;
    QString m_runtime;
    QString m_ipc;
    QProcess m_server;
    bool m_ready = false;
};

// The downloader on a display, in the served game's working folder; ended
// when this goes.
class RunningWindow {
public:
    RunningWindow(const ServedGame& game, QProcessEnvironment env, int scale)
    {
        env.insert("HOME", game.home);
        env.insert("XDG_CONFIG_HOME", game.home + "/.config");
        env.insert("SYSREP_LOG", game.work.filePath("sysrep.log"));
        if (scale != 1) {
            env.insert("QT_SCALE_FACTOR", QString::number(scale));
        }
        m_process.setProcessEnvironment(env);
        m_process.setWorkingDirectory(game.work.path());
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.start(QStringLiteral(ZORVATH_BIN_DIR "/zorvath-downloader"), {});
        m_process.waitForStarted(5000);
    }
    ~RunningWindow()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    bool Running() const { return m_process.state() == QProcess::Running; }

private:
    QProcess m_process;
};

// A session bus of our own (the accessibility bus starts on it on demand),
// ended when this goes; env gets its address.
class SessionBus {
public:
    explicit SessionBus(QProcessEnvironment& env)
    {
        bool ok = false;
        const QStringList bus = QString::fromUtf8(RunTool("dbus-daemon",
                                                          {"--session", "--fork", "--print-address=1", "--print-pid=1"},
                                                          env, &ok))
                                    .split('\n', Qt::SkipEmptyParts);
        if (!ok || bus.size() < 2) {
            return;
        }
        m_pid = bus[1].trimmed().toInt();
        env.insert("DBUS_SESSION_BUS_ADDRESS", bus[0].trimmed());
        env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    }
    ~SessionBus()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
        }
    }
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;
    bool Ok() const { return m_pid > 0; }

private:
    pid_t m_pid = 0;
};

// The program's objects as a screen reader reads them ("role|name|value").
QStringList ReadNames(const QProcessEnvironment& env)
{
    return QString::fromUtf8(RunTool("/usr/bin/python3",
                                     {QStringLiteral(ZORVATH_SOURCE_DIR "/tests/desktop/read_names.py"), kAppId, "20"},
                                     env, nullptr, 40000))
        .split('\n', Qt::SkipEmptyParts);
}

// The seconds of the status line's "服务器繁忙, N 秒后重试" among lines; -1
// when it does not show.
int BusySeconds(const QStringList& lines)
{
    static const QRegularExpression busy(QStringLiteral("^label\\|服务器繁忙, (\\d+) 秒后重试\\|$"));
    for (const QString& line : lines) {
        if (const auto match = busy.match(line); match.hasMatch()) {
            return match.captured(1).toInt();
        }
    }
    return -1;
}

bool HasTool(const char* name)
{
    return !QStandardPaths::findExecutable(QLatin1String(name)).isEmpty();
}

} // namespace

class DesktopWindowTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ServedGame> m_game;

    // Waits until the page shows in a screenshot at its full size; the
    // screenshot then.
    QImage WaitForPage(DisplaySystem& display, int scale)
    {
        QImage shot;
        const QSize page = kPageSize * scale;
        WaitUntil([&] {
            shot = display.Screenshot();
            int count = 0;
            const QRect box = ColourBox(shot, kPageColour, &count);
            return box.size() == page && count == page.width() * page.height() && !display.WindowRect().isEmpty();
        }, 90000);
        return shot;
    }

    // The window's part of a screenshot with a margin of desktop around it.
    static void SaveWindowShot(const QImage& shot, const QRect& window, const QString& name)
    {
        const QRect area = window.adjusted(-24, -24, 24, 24).intersected(shot.rect());
        QVERIFY(shot.copy(area).save(ArtifactsDir() + "/" + name + ".png"));
    }

    void CheckPageAndWindow(const QImage& shot, const QRect& window, int scale)
    {
        QCOMPARE(window.size(), kWindowSize * scale);
        int count = 0;
        const QRect page = ColourBox(shot, kPageColour, &count);
        QCOMPARE(page, QRect(window.topLeft() + kPageOffset * scale, kPageSize * scale));
        QCOMPARE(count, page.width() * page.height());
        // Translucent around the skin: the window's top-left corner (outside
        // its rounded body) shows the desktop, as does a point far from it.
        const QColor desktop = shot.pixelColor(shot.width() - 2, shot.height() - 2);
        QCOMPARE(shot.pixelColor(window.topLeft() + QPoint(2, 2)), desktop);
        // And opaque on it: the body below the title differs.
        QVERIFY(shot.pixelColor(window.topLeft() + QPoint(60, 300) * scale) != desktop);
    }

    void ShowMoveAndLook(DisplaySystem& display, int scale)
    {
        RunningWindow program(*m_game, display.ClientEnvironment(), scale);
        QVERIFY(program.Running());
        QImage shot = WaitForPage(display, scale);
        QVERIFY(program.Running());
        const QRect window = display.WindowRect();
        const QString name = QStringLiteral("window-%1-%2x").arg(display.Name()).arg(scale);
        SaveWindowShot(shot, window, name);
        QVERIFY(shot.save(ArtifactsDir() + "/" + name + "-desktop.png"));
        CheckPageAndWindow(shot, window, scale);

        if (scale == 2) {
            // Drawn at the screen's density: the title row, the version line
            // and the folder row have detail an enlarged 1x frame cannot
            // have.
            for (const QRect& logical :
                 {QRect(130, 86, 300, 36), QRect(153, 495, 191, 16), QRect(160, 408, 340, 36)}) {
                const QRect area(window.topLeft() + logical.topLeft() * 2, logical.size() * 2);
                const double share = SplitBlockShare(shot, area);
                QVERIFY2(share > 0.05, qPrintable(QStringLiteral("%1 at y %2").arg(share).arg(logical.y())));
            }
        }

        // Moved by the background (X11) or by the compositor (Wayland): the
        // page goes with the window.
        const QPoint to = QPoint(100, 60);
        QVERIFY(display.MoveWindow(window, to));
        QRect moved;
        QVERIFY(WaitUntil([&] {
            moved = display.WindowRect();
            return moved.topLeft() == to;
        }, 10000));
        shot = WaitForPage(display, scale);
        moved = display.WindowRect();
        SaveWindowShot(shot, moved, name + "-moved");
        QVERIFY(shot.save(ArtifactsDir() + "/" + name + "-moved-desktop.png"));
        CheckPageAndWindow(shot, moved, scale);
        QVERIFY(program.Running());
    }

private slots:
    void initTestCase()
    {
        for (const char* tool : {"Xvfb", "xdotool", "sway", "swaymsg", "grim", "dbus-daemon"}) {
            QVERIFY2(HasTool(tool), tool);
        }
        m_game = std::make_unique<ServedGame>();
    }

    void cleanupTestCase() { m_game.reset(); }

    void x11_data()
    {
        QTest::addColumn<int>("scale");
        QTest::newRow("1x") << 1;
        QTest::newRow("2x") << 2;
    }

    void x11()
    {
        QFETCH(int, scale);
        XvfbDisplay display;
        QVERIFY(display.Ready());
        ShowMoveAndLook(display, scale);
    }

    void wayland_data() { x11_data(); }

    void wayland()
    {
        QFETCH(int, scale);
        SwayDisplay display;
        QVERIFY2(display.Ready(), qPrintable(display.Log()));
        ShowMoveAndLook(display, scale);
    }

    void screenReaderReadsTheWindow()
    {
        XvfbDisplay display;
        QVERIFY(display.Ready());
        // A session bus of our own; the accessibility bus starts on it on
        // demand.
        QProcessEnvironment env = display.ClientEnvironment();
        const SessionBus bus(env);
        QVERIFY(bus.Ok());
        RunningWindow program(*m_game, env, 1);
        QVERIFY(program.Running());

        // Read until the check run has given the start button its face.
        QStringList lines;
        WaitUntil([&] {
            lines = ReadNames(env);
            return lines.contains(QStringLiteral("push button|开始下载|"));
        }, 90000);
        QFile names(ArtifactsDir() + "/screen-reader-names.txt");
        if (names.open(QIODevice::WriteOnly)) {
            names.write(lines.join('\n').toUtf8());
        }
        const QString folder = m_game->home + "/ZorvathGame/";
        for (const QString& expected :
             {QStringLiteral("push button|开始下载|"), QStringLiteral("push button|最小化|"),
              QStringLiteral("push button|关闭|"), QStringLiteral("push button|官方网站|"),
              QStringLiteral("push button|注册账号|"), QStringLiteral("push button|更改下载路径|"),
              QStringLiteral("push button|下载路径: ") + folder + "|", QStringLiteral("progress bar|下载进度|0"),
              QStringLiteral("label|版本信息:1.0.7|")}) {
            QVERIFY2(lines.contains(expected), qPrintable(expected + "\nread:\n" + lines.join('\n')));
        }
    }

    // Launch day: the files' server answers every request 503 with a
    // Retry-After of a minute (waited with up to a minute of spread). The
    // check's size query waits without ending the run, and the status line
    // says so in the program's words and counts the wait down: read as a screen reader reads it, twice, and seen in a
    // screenshot (window-server-busy.png).
    void busyServerIsCountedDownOnTheStatusLine()
    {
        FaultServer files;
        FaultReply busy{503};
        busy.extraHeaders = {"Retry-After: 60"};
        files.SetScript({busy});
        const ServedGame game(QString::fromStdString(files.BaseUrl()) + "game/");
        XvfbDisplay display;
        QVERIFY(display.Ready());
        QProcessEnvironment env = display.ClientEnvironment();
        const SessionBus bus(env);
        QVERIFY(bus.Ok());
        RunningWindow program(game, env, 1);
        QVERIFY(program.Running());

        QStringList lines;
        int first = -1;
        WaitUntil([&] {
            lines = ReadNames(env);
            first = BusySeconds(lines);
            return first >= 0;
        }, 90000);
        QVERIFY2(first > 0 && first <= 120, qPrintable("read:\n" + lines.join('\n')));
        const QRect window = display.WindowRect();
        QVERIFY(!window.isEmpty());
        const QImage shot = display.Screenshot();
        QVERIFY(!shot.isNull());
        SaveWindowShot(shot, window, QStringLiteral("window-server-busy"));
        QVERIFY(QFile::exists(ArtifactsDir() + "/window-server-busy.png"));

        // A second or more later the line tells fewer seconds.
        QThread::msleep(1500);
        const int later = BusySeconds(ReadNames(env));
        QVERIFY2(later > 0 && later < first, qPrintable(QStringLiteral("%1 then %2").arg(first).arg(later)));
        QVERIFY(program.Running());
        QVERIFY(!files.Requests().empty());
    }
};

int main(int argc, char** argv)
{
    if (argc == 3 && QByteArray(argv[1]) == "--grab-x11") {
        qputenv("QT_QPA_PLATFORM", "xcb");
        QGuiApplication app(argc, argv);
        QScreen* screen = QGuiApplication::primaryScreen();
        return screen != nullptr && screen->grabWindow(0).save(QString::fromLocal8Bit(argv[2]), "PNG") ? 0 : 1;
    }
    QCoreApplication app(argc, argv);
    DesktopWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "desktop_window_test.moc"
