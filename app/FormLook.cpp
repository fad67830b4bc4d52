/*
 * Paints the program's icons at run time and builds its window font and message box. Each painter
 * function draws into a rectangle it is given and scales every length by that rectangle's width or
 * height, so one drawing serves any pixel size. Painted runs one painter over a transparent,
 * antialiased pixmap, and ProgramIcon gathers five painted sizes of the box into one icon.
 * FormFont lists fallback families, so a family missing from the system gives way to the next one.
 */
#include "FormLook.h"

#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStringList>
#include <cmath>

#include "QtText.h"

namespace {

constexpr int kGlyphSize = 16;

// A new QPixmap's content is undefined, so the fill is needed; without it the corners around the
// rounded shapes would show stray pixels.
QPixmap Blank(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

// An archive box: a lid, a body and a label plate, in the program's blue.
void PaintArchiveBox(QPainter& p, const QRectF& r)
{
    const QColor body(36, 98, 168), lid(58, 126, 204), plate(246, 246, 240);
    // The lid takes the top 28% and the body starts below it; the lid is drawn last and 4% taller,
    // so it covers the seam. For a 14 px rectangle, lidHeight is 3.92 and the lid is drawn 4.48
    // high.
    const qreal lidHeight = r.height() * 0.28;
    p.setPen(QPen(body.darker(140), r.width() / 24.0));
    p.setBrush(body);
    p.drawRoundedRect(QRectF(r.left() + r.width() * 0.06, r.top() + lidHeight, r.width() * 0.88, r.height() - lidHeight),
                      r.width() / 16.0, r.width() / 16.0);
    p.setBrush(lid);
    p.drawRoundedRect(QRectF(r.left(), r.top(), r.width(), lidHeight + r.height() * 0.04), r.width() / 16.0,
                      r.width() / 16.0);
    p.setPen(Qt::NoPen);
    p.setBrush(plate);
    p.drawRect(QRectF(r.center().x() - r.width() * 0.18, r.top() + lidHeight + r.height() * 0.14, r.width() * 0.36,
                      r.height() * 0.16));
}

// A gear of eight teeth.
void PaintGear(QPainter& p, const QRectF& r)
{
    const QPointF c = r.center();
    const qreal outer = r.width() * 0.48, inner = r.width() * 0.34, hole = r.width() * 0.14;
    QPainterPath path;
    const int teeth = 8;
    for (int i = 0; i < teeth * 2; ++i) {
        // The 16 steps alternate between the outer and inner radius, and each step spans 0.7 of
        // pi/8 around the angle i*pi/8. The lines that join the steps form the tooth flanks, and
        // the 8 even steps are the tooth tips.
        const qreal a0 = (i - 0.35) * M_PI / teeth, a1 = (i + 0.35) * M_PI / teeth;
        const qreal radius = (i % 2 == 0) ? outer : inner;
        const QPointF p0(c.x() + radius * std::cos(a0), c.y() + radius * std::sin(a0));
        const QPointF p1(c.x() + radius * std::cos(a1), c.y() + radius * std::sin(a1));
        if (i == 0)
            path.moveTo(p0);
        else
            path.lineTo(p0);
        path.lineTo(p1);
    }
    path.closeSubpath();
    path.addEllipse(c, hole, hole);
    // With odd-even filling, the hole ellipse inside the outline stays unfilled.
    path.setFillRule(Qt::OddEvenFill);
    p.setPen(QPen(QColor(70, 70, 70), 0.8));
    p.setBrush(QColor(128, 128, 128));
    p.drawPath(path);
}

void PaintFolder(QPainter& p, const QRectF& r)
{
    const QColor back(222, 170, 60), front(246, 200, 90);
    p.setPen(QPen(back.darker(150), 0.8));
    p.setBrush(back);
    QPainterPath tab;
    tab.moveTo(r.left() + 1, r.top() + r.height() * 0.2);
    tab.lineTo(r.left() + r.width() * 0.4, r.top() + r.height() * 0.2);
    tab.lineTo(r.left() + r.width() * 0.5, r.top() + r.height() * 0.32);
    tab.lineTo(r.right() - 1, r.top() + r.height() * 0.32);
    tab.lineTo(r.right() - 1, r.bottom() - 2);
    tab.lineTo(r.left() + 1, r.bottom() - 2);
    tab.closeSubpath();
    p.drawPath(tab);
    p.setBrush(front);
    p.drawRect(QRectF(r.left() + 1, r.top() + r.height() * 0.42, r.width() - 2, r.height() * 0.46));
}

template <typename Paint> QIcon Painted(int size, Paint paint)
{
    QPixmap pixmap = Blank(size);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The one-pixel inset keeps strokes at the edge from being clipped. At size 16 the drawing
    // fills 14x14 from (1,1).
    paint(p, QRectF(1, 1, size - 2, size - 2));
    // The painter is ended before the pixmap goes into the icon, so the icon holds the finished
    // drawing.
    p.end();
    return QIcon(pixmap);
}

} // namespace

QIcon ProgramIcon()
{
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64})
        icon.addPixmap(Painted(size, PaintArchiveBox).pixmap(size, size));
    return icon;
}

QIcon CreateArchiveGlyph()
{
    return Painted(kGlyphSize, PaintArchiveBox);
}

QIcon SettingsGlyph()
{
    return Painted(kGlyphSize, PaintGear);
}

QIcon FolderGlyph()
{
    return Painted(kGlyphSize, PaintFolder);
}

QFont FormFont(const char* family)
{
    QFont font;
    // Qt tries the families in this order and takes the first one the system has.
    font.setFamilies(QStringList{QString::fromLatin1(family), QStringLiteral("Liberation Sans"),
                                 QStringLiteral("DejaVu Sans")});
    font.setPointSize(8);
    return font;
}

void ShowProgramMessage(QWidget* parent, const std::string& text)
{
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Quor 5 Archivator"), ToQ(text), QMessageBox::Ok, parent);
    box.setObjectName("MessageBox");
    // exec is modal and blocks until the user closes the box.
    box.exec();
}
