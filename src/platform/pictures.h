#pragma once

// Pictures in files and resources: their headers read at once, their pixels decoded when asked.

#include "platform/exceptions.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

// A picture that cannot be loaded.
class EInvalidGraphic : public Exception
{
public:
    using Exception::Exception;
};

// A picture file (a resource or a file) whose header has been read; its pixels are decoded only
// when asked for. The format comes from the file's own first bytes, so that the toolkit's reader
// goes straight to the one decoder that reads it instead of asking every image plugin.
class TPictureFile
{
public:
    TPictureFile() = default;
    // Reads the header of the picture at Path; raises EInvalidGraphic naming the path when the
    // file is missing or is no picture the toolkit can read.
    explicit TPictureFile(const QString& Path);

    bool Empty() const { return FPath.isEmpty(); }
    QString Path() const { return FPath; }
    // The pixel size the header gives; empty when the header gives none.
    QSize Size() const { return FSize; }
    // Decodes the pixels, at the picture's own size; raises EInvalidGraphic naming the path when
    // they cannot be decoded (a corrupt picture behind a valid header).
    QImage Decode() const;

private:
    QString FPath;
    QByteArray FFormat;
    QSize FSize;
};

// Loads the picture at Path (a resource or a file) at its own size; raises EInvalidGraphic
// naming the path when it cannot be loaded.
QImage LoadPicture(const QString& Path);
