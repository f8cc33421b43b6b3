#include "platform/tray_icon.h"

#include "platform/form_reader.h"

#include <QIcon>
#include <QSystemTrayIcon>

TAVERLIN_REGISTER_CLASS(TTrayIcon)

TTrayIcon::TTrayIcon(TComponent* AOwner) : TComponent(AOwner), FTrayIcon(new QSystemTrayIcon)
{
    FIcon.OnChange = TNotifyEvent([this](TObject*) { UpdateIcon(); });
    connect(FTrayIcon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason Reason) {
                // A right click (Context) has already shown the context menu in the toolkit;
                // double and middle clicks are not the tray icon's events.
                if (Reason == QSystemTrayIcon::Trigger)
                    OnClick(this);
            });
}

TTrayIcon::~TTrayIcon()
{
    delete FTrayIcon;
}

void TTrayIcon::SetHint(const QString& Value)
{
    FHint = Value;
    FTrayIcon->setToolTip(Value);
}

void TTrayIcon::SetPopUpMenu(TPopupMenu* Value)
{
    if (FPopUpMenu != nullptr)
        disconnect(FPopUpMenu, &QObject::destroyed, this, nullptr);
    FPopUpMenu = Value;
    FTrayIcon->setContextMenu(Value != nullptr ? Value->Menu() : nullptr);
    if (Value != nullptr)
        connect(Value, &QObject::destroyed, this, &TTrayIcon::ForgetPopUpMenu);
}

void TTrayIcon::ForgetPopUpMenu()
{
    FPopUpMenu = nullptr;
    FTrayIcon->setContextMenu(nullptr);
}

void TTrayIcon::SetShowIcon(bool Value)
{
    FShowIcon = Value;
    UpdateVisibility();
}

bool TTrayIcon::Show()
{
    FVisible = true;
    UpdateVisibility();
    return Visible();
}

bool TTrayIcon::Hide()
{
    FVisible = false;
    UpdateVisibility();
    return true;
}

void TTrayIcon::Notification(TComponent* AComponent, TOperation Operation)
{
    TComponent::Notification(AComponent, Operation);
    if (Operation == TOperation::opRemove && AComponent == FPopUpMenu)
        ForgetPopUpMenu();
}

void TTrayIcon::UpdateIcon()
{
    FTrayIcon->setIcon(FIcon.Empty() ? QIcon() : QIcon(FIcon.Picture()));
    UpdateVisibility();
}

void TTrayIcon::UpdateVisibility()
{
    // The toolkit would complain about an icon without a picture; it enters the tray with one.
    const bool InTray = Visible() && !FIcon.Empty();
    if (FTrayIcon->isVisible() != InTray)
        FTrayIcon->setVisible(InTray);
}
