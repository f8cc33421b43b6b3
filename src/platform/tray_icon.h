#pragma once

#include "platform/component.h"
#include "platform/icon.h"
#include "platform/menus.h"

#include <QImage>
#include <QList>
#include <QString>

class QSystemTrayIcon;
class TStatusNotifierItem;

// An icon in the desktop's system tray, with a tooltip (Hint) and a context menu (PopUpMenu).
// It is hidden until Show. The picture (Icon) and the tooltip can be replaced at any time; while
// the icon is shown, the tray takes the new ones at once.
//
// The icon is in one tray at a time, chosen again whenever the desktop's trays change: while a
// StatusNotifierWatcher is on the session bus it is a StatusNotifierItem there (the picture in
// every size Icon has, the hint as its tooltip, PopUpMenu exported as its menu, which the host
// shows on a click); otherwise it is the toolkit's icon in an XEmbed tray on X11. A watcher that
// starts later takes the icon over from the XEmbed tray, one that goes hands it back.
//
// Pointer events: a single left click runs OnClick (a host's Activate); a right click shows
// PopUpMenu beside the pointer without any handler (a host's ContextMenu, at the point it
// gives); double and middle clicks run nothing. Whether and how the desktop shows the icon, the
// tooltip and the menu is the desktop's affair.
class TTrayIcon : public TComponent
{
    Q_OBJECT
    Q_PROPERTY(QString Hint READ Hint WRITE SetHint)
    Q_PROPERTY(TPopupMenu* PopUpMenu READ PopUpMenu WRITE SetPopUpMenu)
    Q_PROPERTY(bool ShowIcon READ ShowIcon WRITE SetShowIcon)
    Q_PROPERTY(TNotifyEvent OnClick MEMBER OnClick)
public:
    Q_INVOKABLE explicit TTrayIcon(TComponent* AOwner);
    // Takes the icon out of the tray.
    ~TTrayIcon() override;

    // The picture the tray shows; replace it with TIcon::SetPicture (or an image list's GetIcon).
    TIcon* Icon() { return &FIcon; }

    QString Hint() const { return FHint; }
    void SetHint(const QString& Value);

    // The menu that a right click shows; null for none. A menu of the same owner that is freed
    // is let go of (the owner's Notification sets the property to null).
    TPopupMenu* PopUpMenu() const { return FPopUpMenu; }
    void SetPopUpMenu(TPopupMenu* Value);

    // Whether the icon may be in the tray at all; true by default. While it is false, Show keeps
    // the icon out of the tray.
    bool ShowIcon() const { return FShowIcon; }
    void SetShowIcon(bool Value);

    // Puts the icon into the tray, or takes it out. Each returns whether the icon is now where
    // it was asked to be: Show is false while ShowIcon is false. An icon without a picture waits
    // for one before it enters the tray.
    bool Show();
    bool Hide();
    // Whether the icon is set to be in the tray (Show has put it there and ShowIcon is true).
    bool Visible() const { return FVisible && FShowIcon; }

    // The toolkit's tray icon for XEmbed trays; null until the icon has been in one.
    QSystemTrayIcon* Handle() const { return FTrayIcon; }

    TNotifyEvent OnClick;

private:
    void UpdateIcon();
    // Puts the icon into the tray it belongs in now, or takes it out of both.
    void UpdateVisibility();
    void ShowContextMenu(int X, int Y);
    // The pictures for a StatusNotifierItem: Icon first, then its other sizes.
    QList<QImage> ItemPictures() const;

    QSystemTrayIcon* FTrayIcon = nullptr;
    TStatusNotifierItem* FItem = nullptr;
    bool FWatcherPresent = false;
    TIcon FIcon;
    QString FHint;
    TPopupMenu* FPopUpMenu = nullptr;
    bool FShowIcon = true;
    bool FVisible = false;
};
