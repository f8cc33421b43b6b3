#include "platform/menus.h"

#include "platform/form_reader.h"
#include "platform/pictures.h"

#include <QAction>
#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QScreen>
#include <algorithm>

TAVERLIN_REGISTER_CLASS(TPopupMenu)
TAVERLIN_REGISTER_CLASS(TMenuItem)

// ---- TPopupMenu ------------------------------------------------------------------------------

TPopupMenu::TPopupMenu(TComponent* AOwner) : TComponent(AOwner), FMenu(new QMenu)
{
    // A click on the tray icon while the menu is open closes the menu and stops there: it is
    // not passed on to open the menu again.
    FMenu->setAttribute(Qt::WA_NoMouseReplay);
}

TPopupMenu::~TPopupMenu()
{
    while (!FItems.isEmpty())
        FItems.last()->Free();
    delete FMenu;
}

namespace
{

// A menu can pop up from no window of its own only where the program places it itself.
bool MenusCanPopUp()
{
    return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

// The position at which Menu opens beside At, on the screen At is on.
QPoint PlaceBeside(QMenu* Menu, const QPoint& At)
{
    QScreen* Screen = QGuiApplication::screenAt(At);
    if (Screen == nullptr)
        Screen = QGuiApplication::primaryScreen();
    const QRect Geometry = Screen != nullptr ? Screen->geometry() : QRect(At, QSize(1, 1));
    Menu->ensurePolished();
    return TPopupMenu::Beside(At, Menu->sizeHint(), Geometry);
}

} // namespace

QPoint TPopupMenu::Beside(const QPoint& At, const QSize& Size, const QRect& Screen)
{
    // Room between the point and the menu, so that a hand that moves a little between two
    // clicks still misses it.
    constexpr int Gap = 4;
    const auto Clamp = [](int Value, int Low, int High) {
        return High < Low ? Low : std::min(std::max(Value, Low), High);
    };
    const int Right = At.x() + Gap;
    const int Left = At.x() - Gap - Size.width() + 1;
    const int Below = At.y() + Gap;
    const int Above = At.y() - Gap - Size.height() + 1;
    const int LowestTop = Screen.bottom() - Size.height() + 1;
    const int RightmostLeft = Screen.right() - Size.width() + 1;
    if (Right <= RightmostLeft)
        return {Right, Clamp(At.y(), Screen.top(), LowestTop)};
    if (Left >= Screen.left())
        return {Left, Clamp(At.y(), Screen.top(), LowestTop)};
    const int X = Clamp(At.x(), Screen.left(), RightmostLeft);
    if (Below <= LowestTop || Above < Screen.top())
        return {X, Below};
    return {X, Above};
}

void TPopupMenu::PopUp()
{
    if (MenusCanPopUp())
        FMenu->exec(PlaceBeside(FMenu, QCursor::pos()));
}

void TPopupMenu::PopUpBeside(int X, int Y)
{
    if (MenusCanPopUp())
        FMenu->popup(PlaceBeside(FMenu, QPoint(X, Y)));
}

void TPopupMenu::InsertItem(TMenuItem* Item)
{
    FItems.append(Item);
    FMenu->addAction(Item->Action());
}

void TPopupMenu::RemoveItem(TMenuItem* Item)
{
    FItems.removeOne(Item);
    FMenu->removeAction(Item->Action());
}

// ---- TMenuItem -------------------------------------------------------------------------------

TMenuItem::TMenuItem(TComponent* AOwner) : TComponent(AOwner), FAction(new QAction(this))
{
    // The toolkit delivers a choice only for an enabled entry that is shown; a choice from a
    // tray host's copy of the menu can name any entry. Click checks Enabled again, so that an
    // entry disabled while the choice was on its way runs nothing either.
    connect(FAction, &QAction::triggered, this, [this] {
        if (FVisible)
            Click();
    });
}

TMenuItem::~TMenuItem()
{
    SetParentComponent(nullptr);
}

void TMenuItem::SetParentComponent(TComponent* AParent)
{
    auto* Menu = qobject_cast<TPopupMenu*>(AParent);
    if (AParent != nullptr && Menu == nullptr)
        throw Exception(QStringLiteral("The menu entry %1 can only be placed in a popup menu, "
                                       "not in %2")
                            .arg(Name(), AParent->Name())
                            .toStdString());
    if (Menu == FParent)
        return;
    if (FParent != nullptr)
        FParent->RemoveItem(this);
    FParent = Menu;
    if (FParent != nullptr)
        FParent->InsertItem(this);
}

void TMenuItem::SetCaption(const QString& Value)
{
    FCaption = Value;
    FAction->setSeparator(IsLine());
    FAction->setText(IsLine() ? QString() : Value);
}

void TMenuItem::SetEnabled(bool Value)
{
    FEnabled = Value;
    FAction->setEnabled(Value);
}

void TMenuItem::SetVisible(bool Value)
{
    FVisible = Value;
    FAction->setVisible(Value);
}

void TMenuItem::SetBitmap(const QString& Value)
{
    QPixmap Picture;
    if (!Value.isEmpty())
        Picture = QPixmap::fromImage(LoadPicture(Value));
    FBitmap = Value;
    FAction->setIcon(Picture.isNull() ? QIcon() : QIcon(Picture));
}

void TMenuItem::Click()
{
    if (FEnabled)
        OnClick(this);
}
