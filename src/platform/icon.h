#pragma once

#include "platform/component.h"

#include <QImage>
#include <QList>
#include <QPixmap>
#include <functional>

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
    // The same picture at other sizes, for a tray that chooses the size it draws; made when
    // asked for (a size that cannot be made is left out).
    using TOtherSizes = std::function<QList<QImage>()>;
    QList<QImage> OtherSizes() const { return FOtherSizes ? FOtherSizes() : QList<QImage>(); }
    // Replaces the picture (an empty pixmap clears it) and what makes its other sizes, and runs
    // OnChange.
    void SetPicture(const QPixmap& Value, TOtherSizes OtherSizes = {});

    // Run after every change of the picture; the holder sets it.
    TNotifyEvent OnChange;

private:
    QPixmap FPicture;
    TOtherSizes FOtherSizes;
};
