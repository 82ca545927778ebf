// Draws the images of the embedded resource tree (res/image) and the program's desktop icons from
// code, so they can be regenerated and reviewed like any other source. Run with
// QT_QPA_PLATFORM=offscreen; tools/make-images does that.

#include "artwork.h"
#include "formulapainter.h"
#include "gifwriter.h"

#include <QBuffer>
#include <QDir>
#include <QGuiApplication>
#include <QImageWriter>
#include <QSaveFile>
#include <QTextStream>

#include <functional>

namespace {

// Also the number of dots in the ring; at 80 ms a frame, one turn takes 640 ms.
constexpr int kLoadingFrames = 8;
constexpr int kLoadingDelayMs = 80;
// The sizes of the hicolor icon theme that desktops look for.
constexpr int kIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

// QSaveFile writes to a temporary file that commit() renames into place, so a failure leaves an
// earlier file as it was. A short write counts as a failure.
bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        err() << "imagegen: cannot write " << path << ": " << file.errorString() << Qt::endl;
        return false;
    }
    return true;
}

// Encodes into memory first, so an encoding error is reported apart from a write error and never
// touches the file at path.
bool writeImage(const QString &path, const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (!writer.write(image)) {
        err() << "imagegen: cannot encode " << path << ": " << writer.errorString() << Qt::endl;
        return false;
    }
    return writeBytes(path, bytes);
}

QByteArray loadingAnimation()
{
    GifWriter gif;
    for (const QImage &frame : Artwork::loadingFrames(kLoadingFrames))
        gif.addFrame(frame, kLoadingDelayMs);
    // An empty array means the encoding failed; main() checks for it.
    return gif.encode();
}

} // namespace

// Returns 0 when everything was written, 1 when a directory or a file failed, and 2 for a wrong
// number of arguments.
int main(int argc, char **argv)
{
    // Has to exist before FormulaPainter, whose constructor loads fonts.
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The program name counts too, so 2 and 3 mean one or two directories.
    if (args.size() != 2 && args.size() != 3) {
        err() << "usage: lumo_imagegen OUTPUT_DIR [ICON_DIR]" << Qt::endl;
        return 2;
    }
    const QDir out(args.at(1));
    // Without ICON_DIR, value(2) gives an empty string, which QDir takes as the current directory,
    // so mkpath() below has nothing to create.
    const QDir icons(args.value(2));
    for (const QDir &dir : {out, icons}) {
        if (!QDir().mkpath(dir.path())) {
            err() << "imagegen: cannot create " << dir.path() << Qt::endl;
            return 1;
        }
    }

    using Artwork::ButtonState;
    // Declared ahead of the list because two of its entries hold a reference to it.
    const FormulaPainter formula;
    // Holds functions, not images, so each picture is drawn when its turn to be written comes.
    const QList<QPair<QString, std::function<QImage()>>> pngs = {
        {"win_close_nor.png", [] { return Artwork::windowClose(ButtonState::Normal); }},
        {"win_close_hover.png", [] { return Artwork::windowClose(ButtonState::Hover); }},
        {"win_min_nor.png", [] { return Artwork::windowMinimise(ButtonState::Normal); }},
        {"win_min_hover.png", [] { return Artwork::windowMinimise(ButtonState::Hover); }},
        {"menu.png", [] { return Artwork::windowMenu(ButtonState::Normal); }},
        {"menu_hover.png", [] { return Artwork::windowMenu(ButtonState::Hover); }},
        {"copy.png", &Artwork::copyIcon},
        {"ex_pay.png", &Artwork::payIcon},
        {"ok.png", &Artwork::confirmMark},
        {"close.png", &Artwork::cancelMark},
        {"header.png", &Artwork::defaultAvatar},
        {"demo.png", [&formula] { return formula.render(QSize(249, 78), false); }},
        {"demoLatex.png", [&formula] { return formula.render(QSize(288, 92), true); }},
    };

    // The &= operator evaluates its right side even when ok is already false, so one failed file
    // does not stop the others.
    bool ok = true;
    for (const auto &png : pngs)
        ok &= writeImage(out.filePath(png.first), png.second(), "png");
    ok &= writeImage(out.filePath("logo.ico"), Artwork::logo(32), "ico");
    const QByteArray loading = loadingAnimation();
    if (loading.isEmpty())
        err() << "imagegen: cannot encode loading.gif" << Qt::endl;
    // Here && skips the write when the animation is empty, which leaves an existing loading.gif
    // alone.
    ok &= !loading.isEmpty() && writeBytes(out.filePath("loading.gif"), loading);
    if (args.size() == 3) {
        for (int size : kIconSizes)
            ok &= writeImage(icons.filePath(QStringLiteral("lumomath-%1.png").arg(size)), Artwork::logo(size),
                             "png");
    }
    return ok ? 0 : 1;
}
