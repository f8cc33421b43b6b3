#pragma once

#include "platform/component.h"
#include "platform/pictures.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QPixmap>
#include <QVariantList>

class TIcon;

// A list of pictures of one size, Width by Height pixels, each of which may also be stored at
// other sizes. A form description gives the pictures as resource paths, one array per picture
// with a file for each size it is stored at (a single string for a picture stored once):
//
//     "Width": 64, "Height": 64,
//     "Pictures": [ [":/status/running-16.png", ":/status/running-64.png"],
//                   [":/status/stopped-16.png", ":/status/stopped-64.png"] ]
//
// The header of each file is read at once, which gives its size; a file's pixels are decoded
// only when its picture is first asked for at the list's size, and only that file's.
class TImageList : public TComponent
{
    Q_OBJECT
    Q_PROPERTY(int Width READ Width WRITE SetWidth)
    Q_PROPERTY(int Height READ Height WRITE SetHeight)
    Q_PROPERTY(QVariantList Pictures READ Pictures WRITE SetPictures)
public:
    Q_INVOKABLE explicit TImageList(TComponent* AOwner);

    // The list's own size; 16 by 16 unless set. Must be at least 1.
    int Width() const { return FWidth; }
    void SetWidth(int Value);
    int Height() const { return FHeight; }
    void SetHeight(int Value);

    // The resource paths as given. Setting them reads the header of every file, replacing the
    // pictures held; a file that is missing or no picture, or a picture without files, raises
    // EInvalidGraphic naming it and keeps the pictures held before.
    QVariantList Pictures() const { return FSources; }
    void SetPictures(const QVariantList& Value);

    int Count() const { return FPictures.size(); }

    // Copies picture Index at the list's own size into Image: the file of exactly that size, or
    // else the smallest larger one (the largest one when none is larger) scaled smoothly; the
    // other sizes go with it. Raises Exception when Index is not that of a picture of the list,
    // and EInvalidGraphic naming the file when its pixels cannot be decoded (a corrupt file
    // behind a valid header: the list reports it here, at the first use). Every copy of one
    // picture is the same pixmap, so the toolkit's caches of scaled icons, keyed by pixmap, do
    // not grow with each copy.
    void GetIcon(int Index, TIcon* Image) const;

    // Picture Index at the list's own size, as GetIcon copies it.
    QImage Picture(int Index) const;

private:
    QVariantList FSources;
    QList<QList<TPictureFile>> FPictures; // each picture's files, smallest first
    mutable QHash<int, QPixmap> FIcons;   // pictures at the list's own size, as GetIcon made them
    int FWidth = 16;
    int FHeight = 16;
};
