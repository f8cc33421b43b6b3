#include "platform/menus.h"

#include "platform/controls.h"
#include "platform/form_reader.h"

#include <QAction>
#include <QCursor>
#include <QIcon>
#include <QMenu>

TAVERLIN_REGISTER_CLASS(TPopupMenu)
TAVERLIN_REGISTER_CLASS(TMenuItem)

// ---- TPopupMenu ------------------------------------------------------------------------------

TPopupMenu::TPopupMenu(TComponent* AOwner) : TComponent(AOwner), FMenu(new QMenu) {}

TPopupMenu::~TPopupMenu()
{
    while (!FItems.isEmpty())
        FItems.last()->Free();
    delete FMenu;
}

void TPopupMenu::PopUp()
{
    const QPoint At = QCursor::pos();
    PopUp(At.x(), At.y());
}

void TPopupMenu::PopUp(int X, int Y)
{
    FMenu->exec(QPoint(X, Y));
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
    // The toolkit delivers a choice only for an enabled entry; Click checks again, so that an
    // entry disabled while the choice was on its way runs nothing either.
    connect(FAction, &QAction::triggered, this, [this] { Click(); });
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
    FPicture = Picture;
    FAction->setIcon(Picture.isNull() ? QIcon() : QIcon(Picture));
}

void TMenuItem::Click()
{
    if (FEnabled)
        OnClick(this);
}
