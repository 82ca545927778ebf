/*
 * Turns outside picture data into a decoded image or a refusal text. fromMimeData() picks one
 * source and hands it to fromFile() or fromData(), which check the byte count and open a device
 * for fromDevice(), where format and pixel count are checked around the decoding. A picture that
 * is already decoded skips the device and gets just the pixel check.
 */
#include "pictureintake.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QMimeData>
#include <QUrl>

namespace {

const char *const kFormats[] = {"png", "jpeg", "bmp", "webp"};
// Encoded picture types a clipboard or a drag may offer, most faithful first.
const char *const kMimeTypes[] = {"image/png", "image/webp", "image/bmp", "image/jpeg", "image/jpg"};

QString tr(const char *text)
{
    return QCoreApplication::translate("PictureIntake", text);
}

// Compares exactly, so the empty format of unrecognised content is refused as well.
bool isAcceptedFormat(const QByteArray &format)
{
    for (const char *accepted : kFormats)
        if (format == accepted)
            return true;
    return false;
}

} // namespace

PictureIntake::Result PictureIntake::refused(const QString &why)
{
    return {QImage(), why};
}

PictureIntake::Result PictureIntake::fromFile(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return refused(tr("只能使用图片文件（PNG、JPEG、BMP 或 WebP）"));
    // Checked before opening; a file of exactly the limit still passes.
    if (info.size() > kMaxFileBytes)
        return refused(tr("图片文件超过 50 MB，未打开"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return refused(tr("无法读取文件 %1").arg(info.fileName()));
    return fromDevice(&file);
}

PictureIntake::Result PictureIntake::fromData(const QByteArray &data)
{
    if (data.size() > kMaxFileBytes)
        return refused(tr("图片数据超过 50 MB，未打开"));
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    return fromDevice(&buffer);
}

PictureIntake::Result PictureIntake::fromDevice(QIODevice *device)
{
    QImageReader reader(device);
    // Without this the reader may go by a file's suffix, and a renamed file could be judged by its
    // name.
    reader.setDecideFormatFromContent(true);
    if (!isAcceptedFormat(reader.format()))
        return refused(tr("只能使用 PNG、JPEG、BMP 或 WebP 图片"));
    // Asked before read(), so an oversized picture costs no pixel memory. For example, 4000 × 4000
    // is exactly 16 million and passes, while 5000 × 4000 is refused.
    const QSize size = reader.size();
    if (size.isValid() && qint64(size.width()) * size.height() > kMaxPixels)
        return refused(tr("图片超过 1600 万像素（%1 × %2），未打开").arg(size.width()).arg(size.height()));
    QImage picture = reader.read();
    if (picture.isNull())
        return refused(tr("图片无法解码：%1").arg(reader.errorString()));
    // A header without a size is checked once decoded.
    if (qint64(picture.width()) * picture.height() > kMaxPixels)
        return refused(tr("图片超过 1600 万像素，未打开"));
    return {picture, QString()};
}

PictureIntake::Result PictureIntake::fromMimeData(const QMimeData *mime)
{
    if (!mime)
        return refused(tr("没有可用的图片"));
    const QList<QUrl> urls = mime->urls();
    // A single local file settles the matter: its refusal is returned without trying the other
    // content. A web link falls through, since the picture data may come along with it.
    if (urls.size() == 1 && urls.first().isLocalFile())
        return fromFile(urls.first().toLocalFile());
    // The first type on offer decides, even if its data is then refused.
    for (const char *type : kMimeTypes) {
        const QString name = QString::fromLatin1(type);
        if (mime->hasFormat(name))
            return fromData(mime->data(name));
    }
    // Any other encoded picture is looked at too, so it is refused by its format, not decoded.
    for (const QString &name : mime->formats())
        if (name.startsWith(QLatin1String("image/")))
            return fromData(mime->data(name));
    // Comes after the encoded types, so encoded data still goes through the format and byte checks
    // when both are offered.
    if (mime->hasImage()) {
        // A picture already decoded by this program (an in-process clipboard or drag).
        const QImage picture = qvariant_cast<QImage>(mime->imageData());
        if (picture.isNull())
            return refused(tr("没有可用的图片"));
        if (qint64(picture.width()) * picture.height() > kMaxPixels)
            return refused(tr("图片超过 1600 万像素，未打开"));
        return {picture, QString()};
    }
    if (!urls.isEmpty()) // several files, or a link without the picture itself
        return refused(tr("请只放入一个本地图片文件"));
    return refused(tr("剪贴板或拖入的内容不是图片"));
}
