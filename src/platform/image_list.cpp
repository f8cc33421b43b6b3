#include "platform/image_list.h"

#include "platform/controls.h"
#include "platform/form_reader.h"
#include "platform/icon.h"

#include <QPixmap>
#include <algorithm>

TAVERLIN_REGISTER_CLASS(TImageList)

namespace
{

// The files of one picture: an array of paths, or one path.
QStringList PictureFiles(const QVariant& Entry, int Index)
{
    QVariantList Files = Entry.userType() == QMetaType::QString ? QVariantList{Entry}
                         : Entry.canConvert<QVariantList>()     ? Entry.toList()
                                                                : QVariantList();
    QStringList Paths;
    for (const QVariant& File : Files)
        if (File.userType() == QMetaType::QString)
            Paths << File.toString();
    if (Paths.isEmpty() || Paths.size() != Files.size())
        throw EInvalidGraphic(
            QStringLiteral("Picture %1 of the image list is neither a resource path nor an array "
                           "of resource paths")
                .arg(Index)
                .toStdString());
    return Paths;
}

} // namespace

TImageList::TImageList(TComponent* AOwner) : TComponent(AOwner) {}

void TImageList::SetWidth(int Value)
{
    if (Value < 1)
        throw Exception(
            QStringLiteral("Image list width %1 is not a size").arg(Value).toStdString());
    FWidth = Value;
    FIcons.clear();
}

void TImageList::SetHeight(int Value)
{
    if (Value < 1)
        throw Exception(
            QStringLiteral("Image list height %1 is not a size").arg(Value).toStdString());
    FHeight = Value;
    FIcons.clear();
}

void TImageList::SetPictures(const QVariantList& Value)
{
    QList<QList<QImage>> Pictures;
    for (int Index = 0; Index < Value.size(); ++Index) {
        QList<QImage> Images;
        for (const QString& File : PictureFiles(Value.at(Index), Index))
            Images << LoadPicture(File);
        std::stable_sort(Images.begin(), Images.end(), [](const QImage& A, const QImage& B) {
            return A.width() * A.height() < B.width() * B.height();
        });
        Pictures << Images;
    }
    FPictures = Pictures;
    FSources = Value;
    FIcons.clear();
}

QImage TImageList::Picture(int Index) const
{
    if (Index < 0 || Index >= FPictures.size())
        throw Exception(QStringLiteral("Image list index %1 out of bounds (the list holds %2)")
                            .arg(Index)
                            .arg(FPictures.size())
                            .toStdString());
    // Smallest first: the first image that covers the list's size is the best one.
    const QList<QImage>& Images = FPictures.at(Index);
    QImage Best = Images.last();
    for (const QImage& Image : Images)
        if (Image.width() >= FWidth && Image.height() >= FHeight) {
            Best = Image;
            break;
        }
    if (Best.width() == FWidth && Best.height() == FHeight)
        return Best;
    return Best.scaled(FWidth, FHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

void TImageList::GetIcon(int Index, TIcon* Image) const
{
    auto Icon = FIcons.find(Index);
    if (Icon == FIcons.end())
        Icon = FIcons.insert(Index, QPixmap::fromImage(Picture(Index)));
    QList<QImage> OtherSizes;
    for (const QImage& Stored : FPictures.at(Index))
        if (Stored.size() != Icon->size())
            OtherSizes << Stored;
    Image->SetPicture(*Icon, OtherSizes);
}
