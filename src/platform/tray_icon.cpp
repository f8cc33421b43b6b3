#include "platform/tray_icon.h"

#include "platform/form_reader.h"
#include "platform/status_notifier_item.h"

#include <QCursor>
#include <QIcon>
#include <QSystemTrayIcon>

TAVERLIN_REGISTER_CLASS(TTrayIcon)

TTrayIcon::TTrayIcon(TComponent* AOwner) : TComponent(AOwner)
{
    FIcon.OnChange = TNotifyEvent([this](TObject*) { UpdateIcon(); });
    FWatcherPresent = TStatusNotifierItem::WatchForWatcher(this, [this](bool Present) {
        FWatcherPresent = Present;
        // A watcher that took over from another one knows nothing of the item yet.
        if (FItem != nullptr && Present)
            FItem->Register();
        UpdateVisibility();
    });
}

TTrayIcon::~TTrayIcon()
{
    delete FItem;
    delete FTrayIcon;
}

void TTrayIcon::SetHint(const QString& Value)
{
    FHint = Value;
    if (FTrayIcon != nullptr)
        FTrayIcon->setToolTip(Value);
    if (FItem != nullptr)
        FItem->SetToolTip(Value);
}

void TTrayIcon::SetPopUpMenu(TPopupMenu* Value)
{
    // The item exports the menu it was made with: it is made again with the new one.
    delete FItem;
    FItem = nullptr;
    FPopUpMenu = Value;
    UpdateVisibility();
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

void TTrayIcon::ShowContextMenu(int X, int Y)
{
    if (FPopUpMenu != nullptr)
        FPopUpMenu->PopUpBeside(X, Y);
}

void TTrayIcon::UpdateIcon()
{
    if (FTrayIcon != nullptr)
        FTrayIcon->setIcon(FIcon.Empty() ? QIcon() : QIcon(FIcon.Picture()));
    if (FItem != nullptr)
        FItem->SetPictures(ItemPictures());
    UpdateVisibility();
}

QList<QImage> TTrayIcon::ItemPictures() const
{
    if (FIcon.Empty())
        return {};
    return QList<QImage>{FIcon.Picture().toImage()} + FIcon.OtherSizes();
}

void TTrayIcon::UpdateVisibility()
{
    // The toolkit would complain about an icon without a picture; it enters a tray with one.
    const bool InTray = Visible() && !FIcon.Empty();
    const bool AsItem = InTray && FWatcherPresent;
    const bool InXEmbedTray = InTray && !FWatcherPresent;

    // Out of the one tray before into the other: never two icons at once.
    if (FTrayIcon != nullptr && !InXEmbedTray && FTrayIcon->isVisible())
        FTrayIcon->setVisible(false);
    if (FItem != nullptr && !AsItem) {
        delete FItem;
        FItem = nullptr;
    }

    if (AsItem && FItem == nullptr) {
        FItem = new TStatusNotifierItem(FPopUpMenu != nullptr ? FPopUpMenu->Menu() : nullptr);
        FItem->SetToolTip(FHint);
        FItem->SetPictures(ItemPictures());
        FItem->OnActivate = [this](int, int) { OnClick(this); };
        FItem->OnContextMenu = [this](int X, int Y) { ShowContextMenu(X, Y); };
    }
    if (InXEmbedTray) {
        if (FTrayIcon == nullptr) {
            // Made only once no watcher is there: the toolkit decides when the icon is made
            // whether it talks to a watcher itself, and never again.
            FTrayIcon = new QSystemTrayIcon;
            FTrayIcon->setToolTip(FHint);
            FTrayIcon->setIcon(QIcon(FIcon.Picture()));
            connect(FTrayIcon, &QSystemTrayIcon::activated, this,
                    [this](QSystemTrayIcon::ActivationReason Reason) {
                        // Double and middle clicks are not the tray icon's events.
                        if (Reason == QSystemTrayIcon::Trigger)
                            OnClick(this);
                        else if (Reason == QSystemTrayIcon::Context)
                            ShowContextMenu(QCursor::pos().x(), QCursor::pos().y());
                    });
        }
        if (!FTrayIcon->isVisible())
            FTrayIcon->setVisible(true);
    }
}
