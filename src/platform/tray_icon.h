#pragma once

#include "platform/component.h"
#include "platform/icon.h"
#include "platform/menus.h"

#include <QString>

class QSystemTrayIcon;

// An icon in the desktop's system tray, with a tooltip (Hint) and a context menu (PopUpMenu).
// It is hidden until Show. The picture (Icon) and the tooltip can be replaced at any time; while
// the icon is shown, the tray takes the new ones at once.
//
// Pointer events, as the toolkit reports them: a single left click runs OnClick; a right click
// makes the toolkit show PopUpMenu by itself, without any handler; double and middle clicks run
// nothing. Whether and how the desktop shows the icon, the tooltip and the menu is the desktop's
// affair.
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

    // The menu that a right click shows; null for none. When that menu is freed, the tray icon
    // lets go of it (a menu of the same owner tells it through Notification, one of another
    // owner as its object ends).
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

    // The toolkit's tray icon.
    QSystemTrayIcon* Handle() const { return FTrayIcon; }

    TNotifyEvent OnClick;

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    // The menu is being freed: let go of it without touching it.
    void ForgetPopUpMenu();
    void UpdateIcon();
    void UpdateVisibility();

    QSystemTrayIcon* FTrayIcon;
    TIcon FIcon;
    QString FHint;
    TPopupMenu* FPopUpMenu = nullptr;
    bool FShowIcon = true;
    bool FVisible = false;
};
