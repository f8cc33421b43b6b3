/*
 * Both members are replaced before OnChange runs, so its handler sees the new picture.
 */
#include "platform/icon.h"

void TIcon::SetPicture(const QPixmap& Value, TOtherSizes OtherSizes)
{
    FPicture = Value;
    FOtherSizes = std::move(OtherSizes);
    OnChange(this);
}
