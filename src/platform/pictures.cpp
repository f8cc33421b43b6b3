#include "platform/pictures.h"

#include <QFile>
#include <QImageReader>

namespace
{
[[noreturn]] void CannotLoad(const QString& Path)
{
    throw EInvalidGraphic(
        QStringLiteral("the picture \"%1\" cannot be loaded").arg(Path).toStdString());
}

// The format that the first bytes of a picture file announce; empty when none is known here.
QByteArray FormatOfHeader(const QByteArray& Head)
{
    static const struct {
        QByteArray Signature;
        const char* Format;
    } Known[] = {
        {QByteArrayLiteral("\x89PNG\r\n\x1a\n"), "png"},
        {QByteArrayLiteral("\xff\xd8\xff"), "jpeg"},
        {QByteArrayLiteral("BM"), "bmp"},
        {QByteArray("\0\0\1\0", 4), "ico"},
        {QByteArrayLiteral("GIF87a"), "gif"},
        {QByteArrayLiteral("GIF89a"), "gif"},
    };
    for (const auto& Entry : Known)
        if (Head.startsWith(Entry.Signature))
            return Entry.Format;
    return QByteArray();
}

// A reader of the picture at Path that uses Format alone.
void Prepare(QImageReader& Reader, const QByteArray& Format)
{
    Reader.setFormat(Format);
    Reader.setAutoDetectImageFormat(false);
}
} // namespace

TPictureFile::TPictureFile(const QString& Path) : FPath(Path)
{
    QFile File(Path);
    if (!File.open(QIODevice::ReadOnly))
        CannotLoad(Path);
    FFormat = FormatOfHeader(File.peek(8));
    QImageReader Reader(&File);
    if (FFormat.isEmpty()) {
        // Some other format: the toolkit asks its plugins, as it always does without a format.
        if (!Reader.canRead())
            CannotLoad(Path);
        FFormat = Reader.format();
    } else {
        Prepare(Reader, FFormat);
        if (!Reader.canRead())
            CannotLoad(Path);
    }
    FSize = Reader.size();
}

QImage TPictureFile::Decode() const
{
    QImageReader Reader(FPath);
    Prepare(Reader, FFormat);
    const QImage Image = Reader.read();
    if (Image.isNull())
        CannotLoad(FPath);
    return Image;
}

QImage LoadPicture(const QString& Path)
{
    return TPictureFile(Path).Decode();
}
