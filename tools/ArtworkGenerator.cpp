// zorvath-artwork: draws every skin picture of the downloader and writes them
// as resources/png/<id>.png and, drawn again with twice the pixels each way
// for high-density screens, as resources/png/<id>@2x.png; the window icon as
// resources/icon/194-<n>.png.
//
// Usage: zorvath-artwork <resources folder>
//
// The output is deterministic: no time stamps or text chunks in the PNGs, a
// fixed resolution, fixed fonts and a fixed pseudo-random sequence, so running
// it again from a clean tree reproduces the committed files byte for byte
// (on a machine with the same fonts installed).

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace {

// Geometry of the main window's skin, in client coordinates.
constexpr int kWidth = 740;
// With kWidth, this is the whole window in 1x units; the background and its shadow layers are this
// size.
constexpr int kHeight = 525;
// The panel spans x 14 to 726 and y 80 to 518; pixels outside it stay transparent, which lets the
// crest rise above its top edge.
const QRectF kPanel(14, 80, 712, 438);       // the opaque body of the window
constexpr double kPanelRadius = 14;
// The header band runs from the panel top at 80 down to here, 48 units, with the gold accent line
// at 127.
constexpr double kHeaderBottom = 128;
const QRect kWebPanel(381, 136, 311, 162);   // left blank for the web page
const QRect kHero(26, 136, 340, 262);        // artwork on the left
// These are the places where pieces go over the background; Crop cuts opaque pieces from the same
// places, so they match the pixels beneath.
const QRect kFolderField(255, 412, 243, 28);
const QRect kBrowse(501, 416, 45, 20);
const QRect kProgress(163, 461, 371, 20);
const QRect kVersion(153, 495, 191, 16);
const QRect kStatus(404, 495, 228, 16);

const QColor kInk(0x0d, 0x12, 0x1d);
const QColor kBody(0x15, 0x1b, 0x29);
const QColor kBodyLight(0x1c, 0x24, 0x36);
const QColor kLine(0x2b, 0x36, 0x4f);
const QColor kGold(0xf2, 0xb6, 0x4a);
const QColor kGoldDeep(0xd9, 0x7a, 0x1e);
const QColor kText(0xe8, 0xec, 0xf4);
const QColor kTextDim(0x8a, 0x95, 0xab);

// Set once by PickFamily in main before any drawing; UiFont reads it for every caption.
QString g_family;
// The density being drawn: 1, or 2 for the @2x pictures. Every picture is
// drawn in the same 1x coordinates; only its pixels are denser.
int g_scale = 1;
// Pixel sizes of the window icon; main draws one PNG per size and lists the same sizes in
// artwork.qrc.
constexpr int kIconSizes[] = {16, 24, 32, 48, 64, 128, 256};

// Sizes are in pixels, not points, so the fixed dots-per-metre set in Save does not change text
// size; hinting is off so glyphs are not fitted to either density's pixel grid.
QFont UiFont(int pixelSize, QFont::Weight weight = QFont::Normal)
{
    QFont font(g_family);
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

// A small fixed pseudo-random sequence (the same on every run and platform).
struct Lcg {
    std::uint32_t state;
    double Next()
    {
        // Unsigned arithmetic wraps, so the state steps modulo 2^32.
        state = state * 1664525u + 1013904223u;
        // The top 24 bits over 2^24 give a value in [0, 1): a state of 0x80000000 yields 0x800000
        // / 0x1000000 = 0.5.
        return double(state >> 8) / double(1u << 24);
    }
};

QImage NewImage(int w, int h, bool alpha)
{
    // The buffer holds w*g_scale by h*g_scale pixels, 1480 by 1050 for the background at @2x; the
    // device pixel ratio lets painters keep working in 1x coordinates.
    QImage image(w * g_scale, h * g_scale, alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    image.setDevicePixelRatio(g_scale);
    // Each opaque caller paints its whole image itself, so the black never shows.
    image.fill(alpha ? Qt::transparent : Qt::black);
    return image;
}

// A picture's size and rectangle in drawing (1x) coordinates.
QSize Logical(const QImage& image)
{
    // Pixel size divided by the device pixel ratio: 1480 by 1050 pixels at ratio 2 give 740 by
    // 525.
    return image.deviceIndependentSize().toSize();
}

QRectF Bounds(const QImage& image)
{
    return QRectF(QPointF(0, 0), image.deviceIndependentSize());
}

void Prepare(QPainter& p)
{
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
}

// A soft shadow: the shape's alpha, blurred by repeated box passes.
QImage SoftShadow(const QSize& size, const QPainterPath& shape, int radius, QColor color)
{
    // The mask is sized in device pixels like the picture it will cover, and carries the same
    // ratio so the shape is painted in 1x coordinates.
    QImage alpha(size * g_scale, QImage::Format_Alpha8);
    alpha.setDevicePixelRatio(g_scale);
    alpha.fill(0);
    // The radius becomes device pixels, so 3 spans 6 pixels at @2x and the shadow looks equally
    // wide at both densities.
    radius *= g_scale;
    {
        QPainter p(&alpha);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.fillPath(shape, QColor(0, 0, 0, 255));
    }
    const int w = alpha.width();
    const int h = alpha.height();
    // An int working copy, so running sums of up to 2r+1 values of 255 never clip.
    std::vector<int> buffer(std::size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            buffer[std::size_t(y) * w + x] = alpha.constScanLine(y)[x];
    std::vector<int> tmp(buffer.size());
    // Three box blurs in a row approximate a Gaussian; each pass blurs rows into tmp, then columns
    // back into buffer.
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                int sum = 0, n = 0;
                // n counts every tap, including those beyond the edge, so outside pixels count as
                // zero: with radius 3, an edge pixel averages 4 real values over 7 and fades.
                for (int k = -radius; k <= radius; ++k) {
                    const int xx = x + k;
                    if (xx >= 0 && xx < w) {
                        sum += buffer[std::size_t(y) * w + xx];
                    }
                    ++n;
                }
                // Integer division truncates, so each pass can lose a little alpha but never add
                // any.
                tmp[std::size_t(y) * w + x] = sum / n;
            }
        }
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                int sum = 0, n = 0;
                for (int k = -radius; k <= radius; ++k) {
                    const int yy = y + k;
                    if (yy >= 0 && yy < h)
                        sum += tmp[std::size_t(yy) * w + x];
                    ++n;
                }
                buffer[std::size_t(y) * w + x] = sum / n;
            }
        }
    }
    QImage out(alpha.size(), QImage::Format_ARGB32_Premultiplied);
    out.setDevicePixelRatio(g_scale);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < w; ++x) {
            // The blurred coverage scales the colour's alpha: full coverage 255 with alpha 150
            // gives 255*150/255 = 150.
            const int a = buffer[std::size_t(y) * w + x] * color.alpha() / 255;
            // The output format is premultiplied, so the colour channels are scaled by the alpha
            // too.
            line[x] = qPremultiply(qRgba(color.red(), color.green(), color.blue(), a));
        }
    }
    return out;
}

void DrawTextWithShadow(QPainter& p, const QRectF& rect, int flags, const QString& text,
                        const QColor& color, const QColor& shadow)
{
    p.setPen(shadow);
    // The shadow is drawn first and one unit lower, so the text covers all of it except its lower
    // edge.
    p.drawText(rect.translated(0, 1), flags, text);
    p.setPen(color);
    p.drawText(rect, flags, text);
}

// The crest: a faceted shield with a "Z", used on the window and as the icon.
void DrawCrest(QPainter& p, const QRectF& box)
{
    const double w = box.width();
    const double h = box.height();
    const double cx = box.center().x();
    QPainterPath shield;
    // Six points: top centre, shoulders at 22% of the height, flanks pulled in 6% at 66%, and the
    // point at bottom centre.
    shield.moveTo(cx, box.top());
    shield.lineTo(box.right(), box.top() + h * 0.22);
    shield.lineTo(box.right() - w * 0.06, box.top() + h * 0.66);
    shield.lineTo(cx, box.bottom());
    shield.lineTo(box.left() + w * 0.06, box.top() + h * 0.66);
    shield.lineTo(box.left(), box.top() + h * 0.22);
    shield.closeSubpath();

    QLinearGradient rim(box.topLeft(), box.bottomRight());
    rim.setColorAt(0, QColor(0xff, 0xe0, 0x9a));
    rim.setColorAt(0.5, kGold);
    rim.setColorAt(1, kGoldDeep);
    p.fillPath(shield, rim);

    // The rim is at least one unit, so tiny icons keep a gold edge: width 80 gives 5.6, while a
    // 16-pixel icon's 12.8-unit crest gives 0.9 and so 1.
    const double inset = std::max(1.0, w * 0.07);
    QTransform shrink;
    shrink.translate(cx, box.center().y());
    // Translating, scaling and translating back shrinks the shield about its centre, by the inset
    // on each side, for the dark core.
    shrink.scale((w - 2 * inset) / w, (h - 2 * inset) / h);
    shrink.translate(-cx, -box.center().y());
    const QPainterPath inner = shrink.map(shield);
    QLinearGradient core(box.topLeft(), box.bottomLeft());
    core.setColorAt(0, QColor(0x2a, 0x34, 0x52));
    core.setColorAt(1, QColor(0x0c, 0x10, 0x1c));
    p.fillPath(inner, core);

    // The letter as a bold stroke path so it looks the same at every size.
    const double lw = std::max(1.2, w * 0.11);
    QPainterPath z;
    // The Z spans 30% to 70% of the width and 30% to 66% of the height, in three joined strokes.
    z.moveTo(box.left() + w * 0.30, box.top() + h * 0.30);
    z.lineTo(box.left() + w * 0.70, box.top() + h * 0.30);
    z.lineTo(box.left() + w * 0.30, box.top() + h * 0.66);
    z.lineTo(box.left() + w * 0.70, box.top() + h * 0.66);
    // Square caps and miter joins keep the corners sharp at every size.
    QPen pen(QColor(0xff, 0xd5, 0x7a), lw, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin);
    p.strokePath(z, pen);
}

// A castle behind the nearest ridge, which hides its foot.
void DrawCastle(QPainter& p)
{
    QPainterPath keep;
    const double kx = kHero.left() + 70;
    // kHero.bottom() is 397 (136 plus 262, minus one), so ky is 345 and the towers' feet reach
    // 371, below the nearest ridge's base near 356.
    const double ky = kHero.bottom() - 52;
    // Three tower bodies of different heights, each ending at ky + 26.
    keep.addRect(kx, ky - 34, 16, 60);
    keep.addRect(kx + 16, ky - 14, 30, 40);
    keep.addRect(kx + 46, ky - 48, 12, 74);
    // Two pointed roofs, on the left tower and on the tall right one.
    keep.moveTo(kx - 2, ky - 34);
    keep.lineTo(kx + 8, ky - 52);
    keep.lineTo(kx + 18, ky - 34);
    keep.moveTo(kx + 44, ky - 48);
    keep.lineTo(kx + 52, ky - 70);
    keep.lineTo(kx + 60, ky - 48);
    p.fillPath(keep, QColor(0x0e, 0x0c, 0x18));
    // Two lit windows; the pen is still NoPen from the star loop in DrawHero, so only the fill
    // shows.
    p.setBrush(QColor(255, 200, 120));
    p.drawRect(QRectF(kx + 50, ky - 34, 3, 5));
    p.drawRect(QRectF(kx + 6, ky - 20, 3, 5));
}

// One painting from back to front: split up, its layers would only pass the
// same painter and geometry along.
void DrawHero(QPainter& p)
{
    // The hero is saved and clipped to its rounded box; the state is restored before the outline,
    // so the outline is not clipped.
    p.save();
    QPainterPath clip;
    clip.addRoundedRect(QRectF(kHero), 8, 8);
    p.setClipPath(clip);

    QLinearGradient sky(kHero.topLeft(), kHero.bottomLeft());
    sky.setColorAt(0.0, QColor(0x1b, 0x1f, 0x4a));
    sky.setColorAt(0.45, QColor(0x5a, 0x2e, 0x6e));
    sky.setColorAt(0.75, QColor(0xd0, 0x6a, 0x4a));
    sky.setColorAt(1.0, QColor(0xf4, 0xb0, 0x5c));
    p.fillRect(kHero, sky);

    // A fixed seed gives the same stars and ridges on every run; the ridges take numbers from the
    // same sequence after the stars, so changing the star loop moves the mountains too.
    Lcg random{20240611u};
    for (int i = 0; i < 70; ++i) {
        const double x = kHero.left() + random.Next() * kHero.width();
        // Stars stay in the top 45% of the box.
        const double y = kHero.top() + random.Next() * kHero.height() * 0.45;
        const double r = 0.4 + random.Next() * 1.0;
        p.setPen(Qt::NoPen);
        // Alpha runs from 90 up to 239.
        p.setBrush(QColor(255, 255, 255, int(90 + random.Next() * 150)));
        p.drawEllipse(QPointF(x, y), r, r);
    }

    const QPointF sun(kHero.left() + kHero.width() * 0.68, kHero.top() + kHero.height() * 0.56);
    // The glow fades to transparent at radius 90; a solid disc of radius 22 is then the sun
    // itself.
    QRadialGradient glow(sun, 90);
    glow.setColorAt(0, QColor(255, 236, 180, 230));
    glow.setColorAt(0.25, QColor(255, 190, 110, 120));
    glow.setColorAt(1, QColor(255, 150, 80, 0));
    p.setBrush(glow);
    p.drawEllipse(sun, 90, 90);
    p.setBrush(QColor(255, 243, 214));
    p.drawEllipse(sun, 22, 22);

    // Three mountain ranges, far to near.
    const QColor ranges[] = {QColor(0x6c, 0x3a, 0x5e), QColor(0x3a, 0x25, 0x48), QColor(0x17, 0x14, 0x26)};
    const double base[] = {0.62, 0.72, 0.84};
    const double amp[] = {42, 54, 46};
    for (int r = 0; r < 3; ++r) {
        // The castle is drawn after the middle range and before the nearest one, so it stands in
        // front of one and behind the other.
        if (r == 2)
            DrawCastle(p);
        QPainterPath ridge;
        // Starting and closing one unit beyond the bottom corners leaves no gap under the ridge
        // inside the clip.
        ridge.moveTo(kHero.left(), kHero.bottom() + 1);
        const double y0 = kHero.top() + kHero.height() * base[r];
        double x = kHero.left();
        ridge.lineTo(x, y0);
        while (x < kHero.right()) {
            // Each step is 18 to 52 units wide: a peak up to amp above the base at half the step,
            // then a valley up to 30% of amp.
            const double step = 18 + random.Next() * 34;
            const double peak = y0 - random.Next() * amp[r];
            ridge.lineTo(x + step * 0.5, peak);
            x += step;
            ridge.lineTo(x, y0 - random.Next() * amp[r] * 0.3);
        }
        ridge.lineTo(kHero.right() + 1, kHero.bottom() + 1);
        ridge.closeSubpath();
        p.fillPath(ridge, ranges[r]);
    }

    // Fade into the body at the bottom.
    QLinearGradient fade(QPointF(0, kHero.bottom() - 60), QPointF(0, kHero.bottom()));
    fade.setColorAt(0, QColor(kBody.red(), kBody.green(), kBody.blue(), 0));
    fade.setColorAt(1, QColor(kBody.red(), kBody.green(), kBody.blue(), 235));
    p.fillRect(kHero, fade);

    p.setFont(UiFont(26, QFont::Bold));
    DrawTextWithShadow(p, QRectF(kHero.left() + 18, kHero.top() + 14, 300, 34), Qt::AlignLeft | Qt::AlignVCenter,
                       QStringLiteral("ZORVATH"), QColor(0xff, 0xe6, 0xb0), QColor(0, 0, 0, 160));
    p.setFont(UiFont(13));
    DrawTextWithShadow(p, QRectF(kHero.left() + 20, kHero.top() + 48, 300, 20), Qt::AlignLeft | Qt::AlignVCenter,
                       QStringLiteral("远征再启 · 王座之争"), QColor(0xf0, 0xe4, 0xd0), QColor(0, 0, 0, 160));
    p.restore();

    p.setPen(QPen(QColor(0x3a, 0x46, 0x66), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(kHero).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

// The skin painted back to front, one layer after another, in one place.
QImage Background()
{
    QImage image = NewImage(kWidth, kHeight, true);
    QPainterPath body;
    body.addRoundedRect(kPanel, kPanelRadius, kPanelRadius);

    // Shadow first, offset a little downwards, then the body over it.
    {
        QPainterPath shadowShape;
        // Shrunk 2 units at the sides, with the top moved down 3 and the bottom 1, so the shadow
        // shows mostly below the body.
        shadowShape.addRoundedRect(kPanel.adjusted(2, 3, -2, 1), kPanelRadius, kPanelRadius);
        const QImage shadow = SoftShadow(Logical(image), shadowShape, 3, QColor(0, 0, 0, 150));
        // A separate painter in its own scope ends before the main one opens, since a QImage takes
        // only one active painter at a time.
        QPainter p(&image);
        p.drawImage(0, 0, shadow);
    }

    QPainter p(&image);
    Prepare(p);
    QLinearGradient fill(kPanel.topLeft(), kPanel.bottomLeft());
    fill.setColorAt(0, kBodyLight);
    fill.setColorAt(0.3, kBody);
    fill.setColorAt(1, kInk);
    p.fillPath(body, fill);

    // Header band.
    p.save();
    // Clipped to the body, so the bands follow its rounded corners.
    p.setClipPath(body);
    QLinearGradient header(QPointF(0, kPanel.top()), QPointF(0, kHeaderBottom));
    header.setColorAt(0, QColor(0x25, 0x2f, 0x47));
    header.setColorAt(1, QColor(0x18, 0x1f, 0x30));
    p.fillRect(QRectF(kPanel.left(), kPanel.top(), kPanel.width(), kHeaderBottom - kPanel.top()), header);
    QLinearGradient accent(QPointF(kPanel.left(), 0), QPointF(kPanel.right(), 0));
    accent.setColorAt(0, QColor(kGold.red(), kGold.green(), kGold.blue(), 0));
    accent.setColorAt(0.3, kGold);
    accent.setColorAt(0.7, kGoldDeep);
    accent.setColorAt(1, QColor(kGoldDeep.red(), kGoldDeep.green(), kGoldDeep.blue(), 0));
    // A 1.5-unit gold line along the header's bottom, transparent at both ends.
    p.fillRect(QRectF(kPanel.left(), kHeaderBottom - 1, kPanel.width(), 1.5), accent);
    // Bottom status band.
    p.fillRect(QRectF(kPanel.left(), 489, kPanel.width(), kPanel.bottom() - 489), QColor(0x0a, 0x0e, 0x17));
    p.fillRect(QRectF(kPanel.left() + 20, 489, kPanel.width() - 40, 1), kLine);
    p.restore();

    // Outline: a light rim on the body.
    p.setPen(QPen(QColor(0x3c, 0x4a, 0x6c), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(kPanel.adjusted(0.5, 0.5, -0.5, -0.5), kPanelRadius, kPanelRadius);

    // Crest breaking out of the top edge, with the title beside it.
    {
        QPainterPath crestShadow;
        // The halo ellipse (36..132 by 26..134) surrounds the crest drawn next (44..124 by
        // 22..122), which rises above the panel top at 80 into the transparent area.
        crestShadow.addEllipse(QRectF(36, 26, 96, 108));
        const QImage halo = SoftShadow(Logical(image), crestShadow, 6, QColor(0, 0, 0, 110));
        p.drawImage(0, 0, halo);
        DrawCrest(p, QRectF(44, 22, 80, 100));
    }
    p.setFont(UiFont(20, QFont::Bold));
    DrawTextWithShadow(p, QRectF(140, 86, 300, 36), Qt::AlignLeft | Qt::AlignVCenter,
                       QStringLiteral("Zorvath 下载器"), kText, QColor(0, 0, 0, 170));
    p.setFont(UiFont(12));
    p.setPen(kTextDim);
    p.drawText(QRectF(300, 86, 200, 36), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("官方客户端"));

    // DrawHero restores the state it changes inside its clip but leaves its outline pen and brush
    // set; the code below sets its own.
    DrawHero(p);

    // The web page panel: a frame around a blank dark area the page covers.
    p.setPen(QPen(kLine, 1));
    p.setBrush(QColor(0x0a, 0x0d, 0x15));
    // The frame sits 3.5 units outside the panel, and the fillRect then repaints the inside.
    p.drawRoundedRect(QRectF(kWebPanel).adjusted(-3.5, -3.5, 3.5, 3.5), 6, 6);
    p.fillRect(kWebPanel, QColor(0x0c, 0x10, 0x19));
    p.setFont(UiFont(12));
    p.setPen(kTextDim);
    p.drawText(QRectF(kWebPanel.left(), 304, kWebPanel.width(), 18), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("活动公告"));
    p.setPen(QPen(kLine, 1));
    // The rule starts 60 units in, after the label, at a half-unit y so that at 1x it covers one
    // pixel row.
    p.drawLine(QPointF(kWebPanel.left() + 60, 313.5), QPointF(kWebPanel.right() + 1, 313.5));

    // Labels of the folder and progress rows.
    p.setFont(UiFont(13));
    p.setPen(kText);
    p.drawText(QRectF(163, kFolderField.top(), 88, kFolderField.height()), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("下载目录"));
    p.drawText(QRectF(93, kProgress.top() - 2, 64, kProgress.height() + 4), Qt::AlignRight | Qt::AlignVCenter,
               QStringLiteral("下载进度"));
    p.setPen(QPen(kLine, 1));
    // The separator sits above the folder row, which starts at 412.
    p.drawLine(QPointF(40, 404.5), QPointF(kPanel.right() - 26, 404.5));

    // A small crest in the lower left corner.
    DrawCrest(p, QRectF(40, 420, 36, 44));
    return image;
}

// Button plates (145x53 with alpha): a rounded gradient plate with a caption.
enum class Look { Normal, Hover, Pressed };

struct Palette {
    QColor top;
    QColor bottom;
    QColor rim;
    QColor text;
};

// One plate painted back to front; its looks differ only in a few colours and
// strokes, so they share this one body.
QImage Plate(const QSize& size, const Palette& palette, Look look, const QString& caption, int textSize,
             bool outlined = false)
{
    QImage image = NewImage(size.width(), size.height(), true);
    // 4 units are left at the top and sides and 5 below for the shadow: 145 by 53 gives a 137 by
    // 44 plate at (4, 4).
    const QRectF plate = QRectF(QPointF(0, 0), QSizeF(size)).adjusted(4, 4, -4, -5);
    const double radius = 6;
    QPainterPath shape;
    // A pressed plate moves down one unit, so the plate and its caption sink together.
    shape.addRoundedRect(plate.translated(0, look == Look::Pressed ? 1 : 0), radius, radius);

    // Pressed plates get no shadow; hover uses the palette's top colour at alpha 200 as a glow,
    // and normal a black shadow at 140.
    if (look != Look::Pressed) {
        QPainterPath shadowShape;
        shadowShape.addRoundedRect(plate.translated(0, 2), radius, radius);
        QColor glow = look == Look::Hover ? palette.top : QColor(0, 0, 0);
        glow.setAlpha(look == Look::Hover ? 200 : 140);
        // This painter ends with its block, before p opens on the same image.
        QPainter s(&image);
        s.drawImage(0, 0, SoftShadow(size, shadowShape, 2, glow));
    }

    QPainter p(&image);
    Prepare(p);
    // Hover lightens each colour to 118%, pressed divides it by 1.25, and normal leaves it as it
    // is.
    auto shade = [look](QColor c) {
        if (look == Look::Hover)
            return c.lighter(118);
        if (look == Look::Pressed)
            return c.darker(125);
        return c;
    };
    // Outlined plates use a flat dark fill and the rim colour; palette.top reaches them only as
    // the hover glow.
    if (outlined) {
        QColor fill = look == Look::Hover ? QColor(0x2a, 0x33, 0x4d) : QColor(0x1a, 0x21, 0x33);
        if (look == Look::Pressed)
            fill = QColor(0x12, 0x17, 0x24);
        p.fillPath(shape, fill);
        p.setPen(QPen(shade(palette.rim), look == Look::Hover ? 1.6 : 1.2));
        p.setBrush(Qt::NoBrush);
        p.drawPath(shape);
    } else {
        QLinearGradient g(plate.topLeft(), plate.bottomLeft());
        g.setColorAt(0, shade(palette.top));
        g.setColorAt(1, shade(palette.bottom));
        p.fillPath(shape, g);
        // Gloss on the upper half, an inner shade when pressed.
        p.save();
        p.setClipPath(shape);
        if (look == Look::Pressed) {
            QLinearGradient inner(plate.topLeft(), QPointF(plate.left(), plate.top() + 10));
            inner.setColorAt(0, QColor(0, 0, 0, 110));
            inner.setColorAt(1, QColor(0, 0, 0, 0));
            // A dark band fades over the top 10 units, starting at the sunken top edge.
            p.fillRect(plate.translated(0, 1), inner);
        } else {
            QLinearGradient gloss(plate.topLeft(), QPointF(plate.left(), plate.center().y()));
            gloss.setColorAt(0, QColor(255, 255, 255, look == Look::Hover ? 90 : 60));
            gloss.setColorAt(1, QColor(255, 255, 255, 0));
            // The gloss covers only the upper half and is stronger on hover, alpha 90 against 60.
            p.fillRect(QRectF(plate.left(), plate.top(), plate.width(), plate.height() / 2), gloss);
        }
        p.restore();
        p.setPen(QPen(shade(palette.rim), 1));
        p.setBrush(Qt::NoBrush);
        p.drawPath(shape);
    }

    p.setFont(UiFont(textSize, QFont::Bold));
    // The caption is centred on the shape's bounds lifted one unit, so it follows the pressed
    // shift.
    const QRectF textRect = shape.boundingRect().translated(0, -1);
    DrawTextWithShadow(p, textRect, Qt::AlignCenter, caption, palette.text, QColor(0, 0, 0, 120));
    return image;
}

QImage CheckingPlate()
{
    const Palette slate{QColor(0x5e, 0x69, 0x80), QColor(0x3b, 0x43, 0x57), QColor(0x7a, 0x86, 0x9e),
                        QColor(0xd6, 0xdc, 0xe8)};
    // The caption is empty here; the text is drawn below, right-aligned to x 114 to leave room for
    // the dots.
    QImage image = Plate(QSize(145, 53), slate, Look::Normal, QString(), 18);
    QPainter p(&image);
    Prepare(p);
    p.setFont(UiFont(18, QFont::Bold));
    DrawTextWithShadow(p, QRectF(4, 3, 110, 44), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("检测中"),
                       slate.text, QColor(0, 0, 0, 120));
    // Three dots fading out: "still working".
    for (int i = 0; i < 3; ++i) {
        p.setPen(Qt::NoPen);
        // The dots sit at x 120, 127 and 134, with alpha 230, 160 and 90.
        p.setBrush(QColor(0xd6, 0xdc, 0xe8, 230 - i * 70));
        p.drawEllipse(QPointF(120 + i * 7, 27), 2.2, 2.2);
    }
    return image;
}

// Opaque pieces sit on the background, so they start as a crop of it.
QImage Crop(const QImage& background, const QRect& rect)
{
    // The 1x rectangle becomes device pixels: kProgress (163, 461, 371 by 20) turns into (326,
    // 922, 742 by 40) at @2x.
    const QRect pixels(rect.topLeft() * g_scale, rect.size() * g_scale);
    // RGB32 drops alpha; these rectangles lie inside the opaque panel.
    QImage piece = background.copy(pixels).convertToFormat(QImage::Format_RGB32);
    piece.setDevicePixelRatio(g_scale);
    return piece;
}

QImage ProgressTrack(const QImage& background)
{
    QImage image = Crop(background, kProgress);
    QPainter p(&image);
    Prepare(p);
    // A half-unit inset puts the 1-unit border on whole pixels.
    const QRectF r(0.5, 0.5, kProgress.width() - 1, kProgress.height() - 1);
    p.setPen(QPen(QColor(0x35, 0x42, 0x60), 1));
    p.setBrush(QColor(0x07, 0x0a, 0x11));
    p.drawRoundedRect(r, 4, 4);
    p.setPen(QPen(QColor(0, 0, 0, 150), 1));
    p.drawLine(QPointF(3, 1.5), QPointF(kProgress.width() - 3, 1.5));
    return image;
}

QImage ProgressFill()
{
    // Drawn opaque and on its own at 366 by 16, not cut from the background.
    QImage image = NewImage(366, 16, false);
    QPainter p(&image);
    Prepare(p);
    QLinearGradient across(QPointF(0, 0), QPointF(366, 0));
    across.setColorAt(0, QColor(0xe0, 0x6a, 0x1a));
    across.setColorAt(1, QColor(0xff, 0xc8, 0x55));
    p.fillRect(Bounds(image), across);
    // Diagonal stripes and a gloss line give the fill some motion.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 28));
    // Stripes repeat every 14 units from -16, so the first already covers the left edge; each is a
    // 7-unit band leaning 8 units right at the top.
    for (int x = -16; x < 366; x += 14) {
        QPainterPath stripe;
        stripe.moveTo(x, 16);
        stripe.lineTo(x + 7, 16);
        stripe.lineTo(x + 15, 0);
        stripe.lineTo(x + 8, 0);
        stripe.closeSubpath();
        p.drawPath(stripe);
    }
    QLinearGradient gloss(QPointF(0, 0), QPointF(0, 16));
    gloss.setColorAt(0, QColor(255, 255, 255, 90));
    gloss.setColorAt(0.45, QColor(255, 255, 255, 10));
    gloss.setColorAt(1, QColor(0, 0, 0, 50));
    p.fillRect(Bounds(image), gloss);
    return image;
}

QImage FolderField()
{
    QImage image = NewImage(kFolderField.width(), kFolderField.height(), true);
    QPainter p(&image);
    Prepare(p);
    const QRectF r(0.5, 0.5, kFolderField.width() - 1, kFolderField.height() - 1);
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, QColor(0xd9, 0xdf, 0xe9));
    g.setColorAt(1, QColor(0xee, 0xf1, 0xf6));
    p.setPen(QPen(QColor(0x8f, 0x9a, 0xb2), 1));
    p.setBrush(g);
    p.drawRoundedRect(r, 5, 5);
    p.setPen(QPen(QColor(0, 0, 0, 40), 1));
    p.drawLine(QPointF(4, 2.5), QPointF(kFolderField.width() - 4, 2.5));
    return image;
}

QImage BrowseButton(const QImage& background, bool hover)
{
    // Cut from the background, so the button's rounded corners show the pixels it will sit on.
    QImage image = Crop(background, kBrowse);
    QPainter p(&image);
    Prepare(p);
    const QRectF r(0.5, 0.5, kBrowse.width() - 1, kBrowse.height() - 1);
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, hover ? QColor(0x4a, 0x5c, 0x88) : QColor(0x34, 0x41, 0x62));
    g.setColorAt(1, hover ? QColor(0x34, 0x43, 0x68) : QColor(0x23, 0x2c, 0x44));
    // Hover switches the border to gold and brightens the gradient and the caption.
    p.setPen(QPen(hover ? kGold : QColor(0x56, 0x66, 0x8c), 1));
    p.setBrush(g);
    p.drawRoundedRect(r, 4, 4);
    p.setFont(UiFont(12));
    p.setPen(hover ? QColor(0xff, 0xe2, 0xa8) : kText);
    p.drawText(r, Qt::AlignCenter, QStringLiteral("更改"));
    return image;
}

QImage Glyph(const QSize& size, bool close)
{
    QImage image = NewImage(size.width(), size.height(), true);
    QPainter p(&image);
    Prepare(p);
    p.setPen(QPen(QColor(0xc9, 0xd1, 0xe2), 2, Qt::SolidLine, Qt::RoundCap));
    if (close) {
        // The lines end 3.5 units from each edge, leaving room for the 2-unit round caps.
        p.drawLine(QPointF(3.5, 3.5), QPointF(size.width() - 3.5, size.height() - 3.5));
        p.drawLine(QPointF(size.width() - 3.5, 3.5), QPointF(3.5, size.height() - 3.5));
    } else {
        p.drawLine(QPointF(3.5, size.height() / 2.0 + 2), QPointF(size.width() - 3.5, size.height() / 2.0 + 2));
    }
    return image;
}

QImage TextStrip(const QSize& size, bool alpha, const QString& text, QColor color, QColor fill)
{
    QImage image = NewImage(size.width(), size.height(), alpha);
    // Only an opaque strip uses fill; a strip with alpha keeps a transparent ground and ignores
    // it.
    if (!alpha)
        image.fill(fill);
    QPainter p(&image);
    Prepare(p);
    // The font is at most 12 pixels and at most 2 less than the height, so a 14-unit strip gets
    // 12.
    p.setFont(UiFont(std::min(12, size.height() - 2)));
    p.setPen(color);
    p.drawText(Bounds(image), Qt::AlignCenter, text);
    return image;
}

QImage Tag(const QSize& size, const QString& text, QColor fill)
{
    QImage image = NewImage(size.width(), size.height(), false);
    // The body colour under the rounded tag makes its corners blend with the panel.
    image.fill(kBody);
    QPainter p(&image);
    Prepare(p);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(Bounds(image), 3, 3);
    p.setFont(UiFont(10, QFont::Bold));
    p.setPen(Qt::white);
    p.drawText(Bounds(image), Qt::AlignCenter, text);
    return image;
}

QImage PromoCard(const QString& title, const QString& line, QColor tint)
{
    QImage image = NewImage(189, 147, true);
    QPainter p(&image);
    Prepare(p);
    const QRectF r(2, 2, 185, 143);
    QLinearGradient g(r.topLeft(), r.bottomRight());
    g.setColorAt(0, tint);
    g.setColorAt(1, kInk);
    p.setPen(QPen(kGold, 1));
    p.setBrush(g);
    p.drawRoundedRect(r, 8, 8);
    DrawCrest(p, QRectF(70, 14, 48, 60));
    p.setFont(UiFont(16, QFont::Bold));
    p.setPen(kText);
    p.drawText(QRectF(0, 82, 189, 26), Qt::AlignCenter, title);
    p.setFont(UiFont(12));
    p.setPen(kTextDim);
    p.drawText(QRectF(0, 108, 189, 22), Qt::AlignCenter, line);
    return image;
}

QImage Opaque(const QImage& image, QColor under)
{
    // Drawing onto a solid colour at the same density turns transparent margins into that colour.
    QImage out(image.size(), QImage::Format_RGB32);
    out.setDevicePixelRatio(image.devicePixelRatio());
    out.fill(under);
    QPainter p(&out);
    p.drawImage(0, 0, image);
    return out;
}

bool Save(const QImage& image, const QString& path)
{
    // Pictures with alpha are saved as straight, not premultiplied, ARGB; the rest as plain RGB.
    QImage out = image.hasAlphaChannel() ? image.convertToFormat(QImage::Format_ARGB32)
                                         : image.convertToFormat(QImage::Format_RGB32);
    // A fixed resolution and no text chunks keep the files reproducible.
    out.setDotsPerMeterX(3780);
    // 3780 dots per metre is about 96 per inch.
    out.setDotsPerMeterY(3780);
    QImageWriter writer(path, "png");
    writer.setQuality(0);  // smallest file: zlib level 9
    // A failed write is reported with the writer's reason; the caller goes on with the other
    // files.
    if (!writer.write(out)) {
        std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(path), qPrintable(writer.errorString()));
        return false;
    }
    return true;
}

QString PickFamily()
{
    // The first of the three families, in this order, that is installed is used; otherwise a
    // generic sans serif, with a warning.
    const QStringList installed = QFontDatabase::families();
    for (const char* name : {"Microsoft YaHei", "WenQuanYi Micro Hei", "Noto Sans CJK SC"}) {
        if (installed.contains(QString::fromLatin1(name)))
            return QString::fromLatin1(name);
    }
    std::fprintf(stderr, "warning: no CJK font installed; Chinese captions will not render\n");
    return QStringLiteral("Sans Serif");
}

// Every skin picture by id, at the density g_scale: one line per picture, a
// table written as code.
std::map<unsigned, QImage> DrawPictures()
{
    // The map is ordered, so pictures are saved and listed in rising id order on every run.
    std::map<unsigned, QImage> pictures;
    // Drawn first, because the crops, the progress track and the browse buttons are cut from it.
    const QImage background = Background();

    const Palette gold{QColor(0xff, 0xb4, 0x4a), QColor(0xe0, 0x6e, 0x1c), QColor(0xff, 0xd8, 0x8c), Qt::white};
    const Palette violet{QColor(0x7a, 0x86, 0xf0), QColor(0x45, 0x4f, 0xb8), QColor(0xa8, 0xb0, 0xff), Qt::white};
    const Palette green{QColor(0x52, 0xd6, 0x84), QColor(0x1f, 0x92, 0x55), QColor(0x9a, 0xf0, 0xbb), Qt::white};
    const Palette cyan{QColor(0x3c, 0xc8, 0xff), QColor(0x16, 0x74, 0xd0), QColor(0x9c, 0xe4, 0xff), Qt::white};
    // Outlined plates read only rim, text and, on hover, top, so every colour but the text is the
    // same.
    const Palette outline{kGold, kGold, kGold, QColor(0xf6, 0xdf, 0xb0)};
    const Palette outlineBlue{cyan.top, cyan.top, cyan.top, QColor(0xc8, 0xee, 0xff)};
    const Palette steel{QColor(0x4a, 0x58, 0x7c), QColor(0x2b, 0x34, 0x4d), QColor(0x70, 0x80, 0xa8), kText};
    const QSize face(145, 53);

    pictures[151] = background;
    pictures[131] = Glyph(QSize(16, 16), true);
    pictures[152] = Glyph(QSize(17, 16), false);
    pictures[138] = ProgressTrack(background);
    pictures[139] = ProgressFill();
    // Drawn with alpha, then flattened onto the body colour.
    pictures[213] = Opaque(TextStrip(QSize(92, 14), true, QStringLiteral("剩余时间"), kTextDim, kBody), kBody);
    pictures[144] = Crop(background, kStatus);
    pictures[171] = Crop(background, kVersion);
    pictures[155] = FolderField();
    pictures[145] = BrowseButton(background, false);
    pictures[210] = BrowseButton(background, true);

    // Start button faces.
    pictures[186] = Plate(face, gold, Look::Normal, QStringLiteral("开始下载"), 18);
    pictures[184] = Plate(face, gold, Look::Hover, QStringLiteral("开始下载"), 18);
    pictures[141] = Plate(face, gold, Look::Pressed, QStringLiteral("开始下载"), 18);
    pictures[148] = Plate(face, violet, Look::Normal, QStringLiteral("暂停下载"), 18);
    pictures[190] = Plate(face, violet, Look::Hover, QStringLiteral("暂停下载"), 18);
    pictures[149] = Plate(face, violet, Look::Pressed, QStringLiteral("暂停下载"), 18);
    pictures[135] = Plate(face, green, Look::Normal, QStringLiteral("继续下载"), 18);
    pictures[193] = Plate(face, green, Look::Hover, QStringLiteral("继续下载"), 18);
    pictures[136] = Plate(face, green, Look::Pressed, QStringLiteral("继续下载"), 18);
    pictures[195] = Plate(face, cyan, Look::Normal, QStringLiteral("开始安装"), 18);
    pictures[196] = Plate(face, cyan, Look::Hover, QStringLiteral("开始安装"), 18);
    pictures[216] = CheckingPlate();

    // Web address buttons.
    pictures[202] = Plate(face, outline, Look::Normal, QStringLiteral("官方网站"), 16, true);
    pictures[203] = Plate(face, outline, Look::Hover, QStringLiteral("官方网站"), 16, true);
    pictures[214] = Plate(face, outlineBlue, Look::Normal, QStringLiteral("注册账号"), 16, true);
    pictures[215] = Plate(face, outlineBlue, Look::Hover, QStringLiteral("注册账号"), 16, true);

    // Pieces the window does not place today; kept in the same style.
    pictures[134] = PromoCard(QStringLiteral("新区开放"), QStringLiteral("全新服务器 火热开启"), QColor(0x5a, 0x2e, 0x6e));
    pictures[157] = PromoCard(QStringLiteral("新手礼包"), QStringLiteral("注册即领 专属好礼"), QColor(0x1a, 0x5a, 0x7a));
    pictures[156] = TextStrip(QSize(141, 15), true, QStringLiteral("© Zorvath 版权所有"), kTextDim, kBody);
    pictures[197] = TextStrip(QSize(100, 15), true, QStringLiteral("客服中心"), kGold, kBody);
    pictures[143] = Tag(QSize(37, 14), QStringLiteral("新"), QColor(0xe0, 0x4a, 0x3a));
    pictures[176] = Tag(QSize(46, 14), QStringLiteral("推荐"), QColor(0xd9, 0x7a, 0x1e));
    // Flattened onto the body colour, so the plate's transparent margin and shadow become opaque.
    pictures[201] = Opaque(Plate(QSize(69, 23), steel, Look::Normal, QStringLiteral("确定"), 12), kBody);
    pictures[212] = Opaque(Plate(QSize(69, 23), steel, Look::Normal, QStringLiteral("取消"), 12), kBody);
    pictures[204] = Opaque(Plate(QSize(138, 44), gold, Look::Normal, QStringLiteral("开始游戏"), 16), kBody);
    pictures[205] = Opaque(Plate(QSize(138, 44), gold, Look::Hover, QStringLiteral("开始游戏"), 16), kBody);
    pictures[206] = Opaque(Plate(QSize(138, 44), gold, Look::Pressed, QStringLiteral("开始游戏"), 16), kBody);
    pictures[207] = Opaque(Plate(QSize(138, 44), steel, Look::Normal, QStringLiteral("修复客户端"), 15), kBody);
    pictures[208] = Opaque(Plate(QSize(138, 44), steel, Look::Hover, QStringLiteral("修复客户端"), 15), kBody);
    pictures[209] = Opaque(Plate(QSize(138, 44), steel, Look::Pressed, QStringLiteral("修复客户端"), 15), kBody);

    return pictures;
}

}  // namespace

int main(int argc, char** argv)
{
    // The offscreen platform is used unless one is already set, so the tool runs without a
    // display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The application comes before the argument check because it removes Qt's own options from
    // argc and argv; it also has to exist before any font lookup.
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: zorvath-artwork <resources folder>\n");
        return 2;
    }
    g_family = PickFamily();
    const QDir root(QString::fromLocal8Bit(argv[1]));
    if (!root.mkpath(QStringLiteral("png")) || !root.mkpath(QStringLiteral("icon"))) {
        std::fprintf(stderr, "cannot create folders under %s\n", argv[1]);
        return 1;
    }

    // Save is called before ok is read, so every file is still attempted after a failure, and ok
    // ends false if any failed.
    bool ok = true;
    std::map<unsigned, QImage> pictures;
    for (int scale : {1, 2}) {
        g_scale = scale;
        // Everything is drawn again at the new density rather than scaled up, so both sets stay
        // sharp.
        pictures = DrawPictures();
        const QString suffix = scale == 1 ? QString() : QStringLiteral("@%1x").arg(scale);
        for (const auto& [id, image] : pictures)
            ok = Save(image, root.filePath(QStringLiteral("png/%1%2.png").arg(id).arg(suffix))) && ok;
    }
    // Icons are drawn at their own pixel sizes, at 1x.
    g_scale = 1;

    for (int size : kIconSizes) {
        QImage icon = NewImage(size, size, true);
        QPainter p(&icon);
        Prepare(p);
        // A 4% margin all round plus 6% more at each side makes the box taller than wide: size 256
        // gives x 25.6, y 10.24, 204.8 by 235.52.
        const double margin = size * 0.04;
        DrawCrest(p, QRectF(margin + size * 0.06, margin, size - 2 * margin - size * 0.12, size - 2 * margin));
        // The painter must end before the icon is saved.
        p.end();
        ok = Save(icon, root.filePath(QStringLiteral("icon/194-%1.png").arg(size))) && ok;
    }
    // The resource list that embeds all of it (":/png/<id>.png", ":/icon/...").
    QFile qrc(root.filePath(QStringLiteral("artwork.qrc")));
    if (!qrc.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "cannot write artwork.qrc\n");
        return 1;
    }
    QByteArray list = "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n<qresource prefix=\"/\">\n";
    // pictures still holds the @2x set from the last pass; its ids match the 1x set, so each id
    // lists both files.
    for (const auto& entry : pictures) {
        list += "    <file>png/" + QByteArray::number(entry.first) + ".png</file>\n";
        list += "    <file>png/" + QByteArray::number(entry.first) + "@2x.png</file>\n";
    }
    for (int size : kIconSizes)
        list += "    <file>icon/194-" + QByteArray::number(size) + ".png</file>\n";
    list += "</qresource>\n</RCC>\n";
    qrc.write(list);
    // Status 1 when any PNG failed to save.
    return ok ? 0 : 1;
}
