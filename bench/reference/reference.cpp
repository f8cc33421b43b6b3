// The reference for the benchmark: the least a Qt 5 tray applet can do for the outside work that
// Taverlin does. One probe of "pidof gamemoded" through /bin/sh, one libnotify notification for
// the state found, a tray icon with a 64 x 64 picture and a tooltip, a menu of "Game Mode On",
// "Game Mode Off", a separator and "Exit", the same two shell commands and notifications from
// the menu, and the toolkit's event loop. No form descriptions, no resources, no About dialog.
#include <libnotify/notify.h>

#include <QApplication>
#include <QCursor>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <cstdio>
#include <cstdlib>

namespace
{

const char* AppName = "reference";

void Announce(bool Running)
{
    notify_init(AppName);
    NotifyNotification* N = notify_notification_new(
        Running ? "Game Mode Daemon Running" : "Game Mode Daemon Not Running", "", "info");
    notify_notification_set_timeout(N, 3000);
    notify_notification_show(N, nullptr);
    g_object_unref(N);
    notify_uninit();
}

bool Probe()
{
    FILE* Pipe = popen("pidof gamemoded", "r");
    if (Pipe == nullptr)
        return false;
    char Buffer[4096];
    bool Any = false;
    while (std::fread(Buffer, 1, sizeof Buffer, Pipe) > 0)
        Any = true;
    pclose(Pipe);
    return Any;
}

QIcon Picture(QColor Colour)
{
    QPixmap Pixmap(64, 64);
    Pixmap.fill(Colour);
    return QIcon(Pixmap);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 0 && argv[0][0] != '\0')
        AppName = argv[0];
    QApplication App(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    const QIcon On = Picture(QColor(0xD5, 0x5D, 0x4D));
    const QIcon Off = Picture(QColor(0x76, 0xC2, 0xAF));
    QSystemTrayIcon Tray;
    QMenu Menu;
    QAction* ActionOn = Menu.addAction("Game Mode On");
    QAction* ActionOff = Menu.addAction("Game Mode Off");
    Menu.addSeparator();
    QAction* ActionExit = Menu.addAction("Exit");

    auto Show = [&](bool Running) {
        Tray.setIcon(Running ? On : Off);
        Tray.setToolTip(Running ? "Game Mode Daemon Running" : "Game Mode Daemon Not Running");
        ActionOn->setEnabled(!Running);
        ActionOff->setEnabled(Running);
    };
    const bool Running = Probe();
    Show(Running);
    Announce(Running);

    QObject::connect(ActionOn, &QAction::triggered, [&] {
        std::system("gamemoded&");
        Show(true);
        Announce(true);
    });
    QObject::connect(ActionOff, &QAction::triggered, [&] {
        std::system("pkill gamemoded");
        Show(false);
        Announce(false);
    });
    QObject::connect(ActionExit, &QAction::triggered, [] { std::exit(0); });
    QObject::connect(&Tray, &QSystemTrayIcon::activated, [&](QSystemTrayIcon::ActivationReason R) {
        if (R == QSystemTrayIcon::Trigger)
            Menu.popup(QCursor::pos());
    });
    Tray.setContextMenu(&Menu);
    Tray.show();
    return App.exec();
}
