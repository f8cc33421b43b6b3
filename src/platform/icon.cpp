#include "platform/icon.h"

void TIcon::SetPicture(const QPixmap& Value)
{
    FPicture = Value;
    OnChange(this);
}
