#include "platform/icon.h"

void TIcon::SetPicture(const QPixmap& Value, const QList<QImage>& OtherSizes)
{
    FPicture = Value;
    FOtherSizes = OtherSizes;
    OnChange(this);
}
