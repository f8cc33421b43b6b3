#pragma once

#include "platform/component.h"

#include <QPixmap>

// A picture held by a component, such as the tray icon's Icon. It is a value of its holder, not
// a component of a form: the holder creates it, lets others replace the picture (an image list's
// GetIcon copies one in) and is told through OnChange whenever that happens.
class TIcon final : public TObject
{
public:
    TIcon() = default;
    ~TIcon() override = default;

    bool Empty() const { return FPicture.isNull(); }
    int Width() const { return FPicture.width(); }
    int Height() const { return FPicture.height(); }

    QPixmap Picture() const { return FPicture; }
    // Replaces the picture (an empty pixmap clears it) and runs OnChange.
    void SetPicture(const QPixmap& Value);
    void Clear() { SetPicture(QPixmap()); }

    // Run after every change of the picture; the holder sets it.
    TNotifyEvent OnChange;

private:
    QPixmap FPicture;
};
