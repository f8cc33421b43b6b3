#pragma once

#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>

class DBusMenuExporter;
class QMenu;

// The tray icon as a StatusNotifierItem on the session bus, for the desktops whose tray is a
// StatusNotifierWatcher and its hosts (most panels, and every tray on Wayland). While the object
// lives it owns the bus name org.kde.StatusNotifierItem-PID-N, serves /StatusNotifierItem and has
// registered with the watcher; its menu is exported at /MenuBar as com.canonical.dbusmenu. The
// item says ItemIsMenu, so hosts show that menu on a click themselves; a host that calls Activate
// or ContextMenu gets its answer first, and then the handler runs from the event loop.
class TStatusNotifierItem : public QObject
{
    Q_OBJECT
public:
    // Whether a watcher is on the session bus now (never without a session bus); from then on,
    // for as long as Parent lives, OnChange says whenever one comes or goes.
    static bool WatchForWatcher(QObject* Parent, std::function<void(bool Present)> OnChange);

    // Registers a new item with the watcher. Menu, when not null, is exported as the item's menu
    // for as long as the item lives.
    TStatusNotifierItem(QMenu* Menu, QObject* Parent = nullptr);
    // Leaves the bus: the name, both objects and with them the item in the hosts go.
    ~TStatusNotifierItem() override;

    // The picture in the sizes it has; the tooltip.
    void SetPictures(const QList<QImage>& Pictures);
    void SetToolTip(const QString& Text);
    // Tells the watcher of the item (again, when a new watcher has started), as soon as the
    // watcher has a host: a host that starts with its watcher may not yet listen for items, and
    // an item registered before it never reaches it.
    void Register();

    // Run from the event loop after a host's Activate (x, y) or ContextMenu (x, y) call has
    // been answered.
    std::function<void(int X, int Y)> OnActivate;
    std::function<void(int X, int Y)> OnContextMenu;

private Q_SLOTS:
    void HostRegistered();

private:
    // Registers with the watcher now, or once the watcher has a host.
    void RegisterWhenHosted(bool Hosted);

    bool FWaitingForHost = false;
    friend class TStatusNotifierItemAdaptor;
    QString FServiceName;
    QList<QImage> FPictures;
    QString FToolTip;
    DBusMenuExporter* FMenuExporter = nullptr;
    class TStatusNotifierItemAdaptor* FAdaptor;
};
