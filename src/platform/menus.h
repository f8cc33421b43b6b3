#pragma once

#include "platform/component.h"

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

class QAction;
class QMenu;
class TMenuItem;

// A popup menu: the entries placed in it, top to bottom. A form description nests the entries in
// the menu; each is placed with SetParentComponent(menu). The same menu can be popped up by
// PopUp and serve as a tray icon's context menu.
//
// Freeing the menu frees its entries too, whoever owns them. The menu may be freed while it
// delivers the choice of one of its entries, provided that the entry's handler then ends the
// process (Halt) instead of returning into the menu, which the toolkit is still using.
class TPopupMenu : public TComponent
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit TPopupMenu(TComponent* AOwner);
    ~TPopupMenu() override;

    // The entries, top to bottom.
    const QList<TMenuItem*>& Items() const { return FItems; }

    // Shows the menu at the mouse pointer and runs it modally: returns once an entry has been
    // chosen (its OnClick has run) or the menu has been dismissed. The menu opens beside the
    // pointer, never under it (see Beside), so that a second click where the first one was
    // closes the menu instead of choosing an entry.
    //
    // On Wayland a menu can only pop up from a window of the program's own, and the applet has
    // none: there PopUp shows nothing and returns at once (a tray host there shows the menu
    // itself), rather than making the menu a window of its own in the middle of the screen.
    void PopUp();
    // Shows the menu beside the screen position X, Y and returns at once; the menu runs until
    // an entry is chosen or it is dismissed, as a tray icon's context menu does. Nothing on
    // Wayland, as for PopUp.
    void PopUpBeside(int X, int Y);

    // Where a menu of Size opens next to the point At on a screen of the given geometry: to the
    // right of At where it fits, else to its left, its top at At's height (moved up as far as
    // it must to fit); where neither side has room, below At or above it. The point is never
    // inside the menu, and the menu is on the screen wherever it fits on it.
    static QPoint Beside(const QPoint& At, const QSize& Size, const QRect& Screen);

    // The toolkit menu, for a tray icon to attach.
    QMenu* Menu() const { return FMenu; }

private:
    friend class TMenuItem;
    void InsertItem(TMenuItem* Item);
    void RemoveItem(TMenuItem* Item);

    QMenu* FMenu;
    QList<TMenuItem*> FItems;
};

// An entry of a popup menu: a caption with an optional picture beside it, or a separator line
// when the caption is "-". Choosing it runs OnClick, but only while the entry is enabled at the
// moment the choice is delivered; a disabled entry is greyed and runs nothing, a hidden one is
// not shown.
class TMenuItem : public TComponent
{
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
    Q_PROPERTY(bool Enabled READ Enabled WRITE SetEnabled)
    Q_PROPERTY(bool Visible READ Visible WRITE SetVisible)
    Q_PROPERTY(QString Bitmap READ Bitmap WRITE SetBitmap)
    Q_PROPERTY(TNotifyEvent OnClick MEMBER OnClick)
public:
    Q_INVOKABLE explicit TMenuItem(TComponent* AOwner);
    // Leaves the menu it is in.
    ~TMenuItem() override;

    // Places the entry at the bottom of a popup menu (null takes it out). Any other parent
    // raises Exception.
    void SetParentComponent(TComponent* AParent) override;
    TPopupMenu* Parent() const { return FParent; }

    // "&" marks the next letter as the entry's access key ("&&" is a plain "&").
    QString Caption() const { return FCaption; }
    void SetCaption(const QString& Value);
    bool IsLine() const { return FCaption == QLatin1String("-"); }
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool Value);
    bool Visible() const { return FVisible; }
    void SetVisible(bool Value);

    // The resource (or file) the picture was loaded from; empty for none. Setting it loads the
    // picture at once; one that cannot be loaded raises EInvalidGraphic and keeps the old one.
    QString Bitmap() const { return FBitmap; }
    void SetBitmap(const QString& Value);

    // Runs OnClick when the entry is enabled, as choosing it does.
    void Click();

    // The toolkit entry.
    QAction* Action() const { return FAction; }

    TNotifyEvent OnClick;

private:
    QAction* FAction;
    TPopupMenu* FParent = nullptr;
    QString FCaption;
    QString FBitmap;
    bool FEnabled = true;
    bool FVisible = true;
};
